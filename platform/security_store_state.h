// The stand-in store's state, shared by the security calls of this folder only.
#pragma once

#include "platform/security_store.h"

#include <map>
#include <memory>
#include <mutex>
#include <sys/types.h>

namespace platform::security {

struct TokenState {
    SidBytes user;
    SidBytes owner;
    std::vector<TokenDescription::Group> groups;
    std::vector<TokenDescription::Privilege> privileges;
};

struct Account {
    std::wstring domain;
    std::wstring name;
    SID_NAME_USE use;
};

struct Store {
    std::mutex lock;
    std::shared_ptr<TokenState> processToken;            // made on first use
    std::map<SidBytes, std::optional<Account>> accounts; // nothing: hidden
    std::map<Call, std::pair<DWORD, unsigned>> failures;
    std::map<Call, unsigned> calls;
    std::map<std::pair<dev_t, ino_t>, ObjectSecurity> files;
    // Window stations ("winsta:NAME") and desktops ("desktop:NAME"), names in lower case.
    std::map<std::wstring, ObjectSecurity> windowObjects;
};

Store& store();
SidBytes makeSid(const SID_IDENTIFIER_AUTHORITY& authority, std::initializer_list<DWORD> subs);
std::shared_ptr<TokenState> processToken();
std::shared_ptr<TokenState> threadToken();
std::shared_ptr<TokenState> effectiveToken();
std::optional<Account> lookupAccount(const SidBytes& sid);

} // namespace platform::security
