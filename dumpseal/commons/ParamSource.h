// Named product parameters (such as PRODUCT_ROOT_D) from an exchangeable source.
#pragma once

#include <string>
#include <unordered_map>

namespace tovix {

class ParamSourceStrategy {
public:
    virtual std::string getParam(const char* name) = 0;
    virtual ~ParamSourceStrategy() = default;
};

// Asks the panel's backup utility library (kdxqmtutils) on every call.
class ParamFromKDXStrategy : public ParamSourceStrategy {
public:
    std::string getParam(const char* name) override;
    static ParamFromKDXStrategy instance;
};

// Fixed values under ./PRODUCT_ROOT_D, for tests of the commons code.
class TestParamStrategy : public ParamSourceStrategy {
public:
    TestParamStrategy();
    std::string getParam(const char* name) override;
    static TestParamStrategy instance;

private:
    std::unordered_map<std::string, std::string> params_;
};

struct ParamSource {
    static ParamSourceStrategy* strategy;
};

// The parameter's value from the source in force; throws ParamError.
std::string getTovixParam(const std::string& name);

} // namespace tovix
