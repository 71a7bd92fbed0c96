// The product's root folder, PRODUCT_ROOT_D of the configuration key (32-bit view).
#pragma once

#include <optional>
#include <string>

// The folder; nothing when the setting is missing. A setting that is there but empty raises a
// vexception naming it: the product's folders would otherwise be taken relative to the current
// folder, which may be anyone's.
std::optional<std::wstring> configuredProductRoot();

// The folder; a missing setting raises what registry::getstr raises, an empty one as above.
std::wstring requiredProductRoot();
