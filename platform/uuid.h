// platform/uuid.h: random version-4 UUIDs in canonical upper-case form (36 characters).
#pragma once

#include <string>
#include <string_view>

namespace nodrel::platform {

std::string makeUUID();
// The same form (version 8) made from the SHA-256 of `name`: one name, one UUID, so a row keyed
// by it is written once however often its writer is run again.
std::string nameBasedUUID(std::string_view name);

}  // namespace nodrel::platform
