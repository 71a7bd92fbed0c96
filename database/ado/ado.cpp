/*
 * Implements the value constructors, the client-side cursor of Recordset and the process-wide
 * connection factory. Each ofX builds a Value of one type and fills only its matching member.
 * Recordset moves position_ over rows it already holds and raises _com_error when a read falls
 * outside the fields or rows. createConnection copies the factory under a mutex and calls it
 * outside the lock, falling back to an ODBC connection when none is set.
 */
#include "database/ado/ado.h"

#include "database/ado/odbc_connection.h"

#include <mutex>
#include <utility>

namespace ado {

Value Value::ofText(std::wstring text) {
    Value v(Type::Text);
    v.text = std::move(text);
    return v;
}

Value Value::ofInteger(std::int64_t value) {
    Value v(Type::Integer);
    v.integer = value;
    return v;
}

Value Value::ofReal(double value) {
    Value v(Type::Real);
    v.real = value;
    return v;
}

Value Value::ofDate(const DateTime& value) {
    Value v(Type::Date);
    v.date = value;
    return v;
}

Value Value::ofBytes(std::vector<unsigned char> value) {
    Value v(Type::Bytes);
    v.bytes = std::move(value);
    return v;
}

Recordset::Recordset(std::vector<std::wstring> fieldNames, std::vector<std::vector<Value>> rows)
    : fieldNames_(std::move(fieldNames)), rows_(std::move(rows)) {}

bool Recordset::bof() const {
    return rows_.empty() || position_ < 0;
}

bool Recordset::eof() const {
    // EOF is reached when the position equals recordCount; with 3 rows, position 3 is EOF.
    return rows_.empty() || position_ >= recordCount();
}

void Recordset::moveFirst() {
    position_ = 0;
}

void Recordset::moveNext() {
    // Stepping from EOF throws instead of moving further, so a loop must test eof() before each
    // moveNext.
    if (eof())
        throw _com_error(E_FAIL, L"Either BOF or EOF is True, or the current record has been "
                                 L"deleted");
    ++position_;
}

void Recordset::moveLast() {
    // On an empty result the position stays 0, and bof and eof still report true through the empty
    // check.
    position_ = rows_.empty() ? 0 : recordCount() - 1;
}

void Recordset::checkField(long index) const {
    if (index < 0 || index >= fieldCount())
        throw _com_error(E_INVALIDARG, L"Item cannot be found in the collection corresponding "
                                       L"to the requested name or ordinal");
}

const std::wstring& Recordset::fieldName(long index) const {
    checkField(index);
    return fieldNames_[static_cast<size_t>(index)];
}

const Value& Recordset::value(long index) const {
    checkField(index);
    // A value needs a current row; the field index is checked first, so a bad index raises
    // E_INVALIDARG even at EOF.
    if (bof() || eof())
        throw _com_error(E_FAIL, L"Either BOF or EOF is True, or the current record has been "
                                 L"deleted");
    return rows_[static_cast<size_t>(position_)][static_cast<size_t>(index)];
}

namespace {

std::mutex factoryLock;
ConnectionFactory& factory() {
    // The function-local static is built on first use, so it exists before any caller of
    // createConnection or setConnectionFactory uses it.
    static ConnectionFactory current;
    return current;
}

} // namespace

std::unique_ptr<Connection> createConnection() {
    // The factory is copied under the lock and called after the lock is released, so a factory
    // that calls setConnectionFactory itself cannot deadlock, and a replacement made meanwhile
    // does not affect this call.
    ConnectionFactory current;
    {
        std::lock_guard<std::mutex> guard(factoryLock);
        current = factory();
    }
    if (current)
        return current();
    return std::make_unique<OdbcConnection>();
}

ConnectionFactory setConnectionFactory(ConnectionFactory replacement) {
    std::lock_guard<std::mutex> guard(factoryLock);
    // exchange installs the replacement and hands back the previous factory, which is empty when
    // ODBC was in use.
    return std::exchange(factory(), std::move(replacement));
}

} // namespace ado
