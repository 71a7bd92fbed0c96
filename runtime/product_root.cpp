/*
 * Reads PRODUCT_ROOT_D from the configuration key in the 32-bit view; both functions pass the
 * value through checked, which raises on an empty value, and differ only in how a failed read is
 * handled.
 */
#include "runtime/product_root.h"

#include "platform/errors.h"

#include "runtime/registry.h"
#include "runtime/vexception.h"

namespace {

const std::wstring& checked(const std::wstring& root) {
    if (root.empty())
        throw vexception(L"The setting PRODUCT_ROOT_D (" + std::wstring(registry::configKey) +
                             L") is empty: set it to the product's folder; nothing was made",
                         VPLACE(L"", "productRoot"));
    return root;
}

} // namespace

std::optional<std::wstring> configuredProductRoot() {
    std::wstring root;
    if (registry::lookup(HKEY_LOCAL_MACHINE, registry::configKey, L"PRODUCT_ROOT_D", root, REG_SZ,
                         registry::view32) != ERROR_SUCCESS)
        return std::nullopt;
    return checked(root);
}

std::wstring requiredProductRoot() {
    return checked(registry::getstr(HKEY_LOCAL_MACHINE, registry::configKey, L"PRODUCT_ROOT_D",
                                    registry::view32));
}
