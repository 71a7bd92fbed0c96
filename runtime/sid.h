// Security identifiers of accounts, the well-known ones the library needs, and the token
// queries of the current process or thread: owner, user, groups, administrator membership,
// group level and privileges. Failures raise through RunTime::throwError.
#pragma once

#include "platform/security_types.h"

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>

namespace RunTime {

class Sid {
public:
    Sid() = default;
    explicit Sid(PSID sid) { assign(sid); }
    // A SID of the authority with the given sub-authorities.
    Sid(const SID_IDENTIFIER_AUTHORITY& authority, std::initializer_list<DWORD> subAuthorities);
    Sid(Sid&& other) noexcept;
    Sid& operator=(Sid&& other) noexcept;
    Sid(const Sid&) = delete;
    Sid& operator=(const Sid&) = delete;
    ~Sid() { std::free(sid_); }

    // Replaces the SID held by a copy of sid (null: empty) and forgets the account name.
    void assign(PSID sid);
    PSID get() const { return sid_; }
    bool empty() const { return sid_ == nullptr; }

    static Sid administrators(); // S-1-5-32-544
    static Sid users();          // S-1-5-32-545
    static Sid guests();         // S-1-5-32-546
    static Sid localSystem();    // S-1-5-18
    static Sid everyone();       // S-1-1-0

    // The default owner of new objects, or the user, of a process's token; for the current
    // process the impersonation token of the calling thread when it has one.
    static Sid fromTokenOwner(HANDLE process);
    static Sid fromTokenUser(HANDLE process);

    // Whether the system knows an account for the SID.
    bool isMapped() const;
    // Fills name, domain and use from the system's account database.
    void lookupName(const wchar_t* systemName);
    // The account name and domain, looked up on first use.
    std::wstring name();
    std::wstring domain();
    SID_NAME_USE use() const { return use_; }
    // "DOMAIN\name" for a known account, else the SID's string form.
    std::wstring fullName();

private:
    PSID sid_ = nullptr;
    std::wstring name_;
    std::wstring domain_;
    SID_NAME_USE use_ = SidTypeUnknown;
};

// "S-1-5-18".
std::wstring sidToString(PSID sid);

// The account-name cache that lookups consult first and feed afterwards. None is installed by
// this library; the hook is kept for the programs that bring their own.
class SidNameCache {
public:
    virtual ~SidNameCache() = default;
    virtual void reserved() {}
    virtual bool lookup(const Sid& sid, bool fallback, std::wstring& domain,
                        std::wstring& name) = 0;
    virtual void store(const Sid& sid, const std::wstring& domain, const std::wstring& name) = 0;
};

struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};
using TokenGroupsBuffer = std::unique_ptr<TOKEN_GROUPS, FreeDeleter>;

// The groups of the current process's token (the thread's when impersonating), or of a token.
TokenGroupsBuffer currentTokenGroups(HANDLE process);
TokenGroupsBuffer tokenGroups(HANDLE token);

// Whether the token (null: the current one) holds Administrators not only for deny.
bool isAdministratorToken(HANDLE token);
// 0 for a member of Administrators, else 1 for Users, else 2 for Guests, else 1.
int tokenGroupLevel(HANDLE token);

// Whether the current token holds the privilege, enabled or not.
bool hasPrivilege(const wchar_t* name);
// Enables a privilege of the current token; raises when the token does not hold it.
void enablePrivilege(const wchar_t* name);

} // namespace RunTime
