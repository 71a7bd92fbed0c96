/*
 * Tests that RequestClientRegistry, made by beginRequest and reached through current(), is the
 * last owner of the clients added during one request. A second add of the same pointer is ignored,
 * and remove destroys that client at once. endRequest destroys whatever is left and leaves
 * current() returning null. RecordingClient logs each destruction by name, so the order of closing
 * can be checked.
 */
#include "request_registry.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <string>
#include <vector>

namespace {

// A client that only records when it is destroyed.
class RecordingClient : public LatchKeepClientInterface {
public:
    // closed is held by reference and written in the destructor, so the vector must outlive every
    // client made with it.
    RecordingClient(std::string name, std::vector<std::string>& closed)
        : name_(std::move(name)), closed_(closed) {}
    ~RecordingClient() override { closed_.push_back(name_); }
    // The lock and token methods are inert stubs; only destruction matters to these tests.
    LockQueryPtr getLockQuery(const LockRequestSet&, std::int32_t) override { return {}; }
    void unlockAll() override {}
    void setToken(const std::string&) override {}
    std::string getToken() override { return {}; }
    std::string createToken() override { return {}; }
    ClientsDump clientsDump(bool) override { return {}; }
    LocksDump locksDump(bool) override { return {}; }
    std::uint32_t getSizeUsedSharedMemory() override { return 0; }

private:
    std::string name_;
    std::vector<std::string>& closed_;
};

TEST(RequestClientRegistry, HoldsTheOnlyStrongReferenceUntilRemovedOrRequestEnds) {
    std::vector<std::string> closed;
    RequestClientRegistry::beginRequest();
    RequestClientRegistry* registry = RequestClientRegistry::current();
    ASSERT_NE(nullptr, registry);

    boost::weak_ptr<LatchKeepClientInterface> first, second;
    {
        auto a = boost::make_shared<RecordingClient>("a", closed);
        auto b = boost::make_shared<RecordingClient>("b", closed);
        first = a;
        second = b;
        registry->add(a);
        registry->add(b);
        // Adding a again leaves the count at 2, not 3, as checked just below.
        registry->add(a); // no duplicates
    }
    EXPECT_EQ(2u, registry->size());
    EXPECT_TRUE(closed.empty());

    // The object of the first client is freed during the request: the client closes at once.
    EXPECT_TRUE(registry->remove(first.lock()));
    EXPECT_EQ(std::vector<std::string>{"a"}, closed);
    // After a is destroyed, first.lock() yields an empty pointer, and removing it reports false.
    EXPECT_FALSE(registry->remove(first.lock()));

    // The request ends: what is left closes, and later frees find no registry.
    RequestClientRegistry::endRequest();
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), closed);
    // The weak pointer expiring shows that the registry held b's last strong reference.
    EXPECT_TRUE(second.expired());
    EXPECT_EQ(nullptr, RequestClientRegistry::current());
}

// A client left at the end of one request is destroyed by endRequest, and the next beginRequest
// starts from size 0.
TEST(RequestClientRegistry, EachRequestStartsEmpty) {
    std::vector<std::string> closed;
    RequestClientRegistry::beginRequest();
    RequestClientRegistry::current()->add(boost::make_shared<RecordingClient>("left", closed));
    RequestClientRegistry::endRequest();
    RequestClientRegistry::beginRequest();
    EXPECT_EQ(0u, RequestClientRegistry::current()->size());
    RequestClientRegistry::endRequest();
    EXPECT_EQ(std::vector<std::string>{"left"}, closed);
}

} // namespace
