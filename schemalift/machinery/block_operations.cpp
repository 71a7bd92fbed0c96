#include "schemalift/machinery/block_operations.h"

namespace op {

Operation sql(std::wstring statement) {
    return [statement = std::move(statement)](BlockContext& context) {
        context.database().execute(statement);
    };
}

Operation call(std::function<void(KDXDatabase&)> work) {
    return [work = std::move(work)](BlockContext& context) { work(context.database()); };
}

Operation call(std::function<void()> work) {
    return [work = std::move(work)](BlockContext&) { work(); };
}

} // namespace op
