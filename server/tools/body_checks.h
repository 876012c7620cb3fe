// server/tools/body_checks.h: how a memory-writing tool reports a body that
// store::checkMemoryBody refused.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "store/body_validation.h"

namespace nodrel::server {

// The tool's error result for the refusal; a refusal of the body check is logged first as
// "[nodrel-mcp] <handler> blocked by validator: <reasons>".
nlohmann::json bodyRefusal(std::string_view handler, const store::BodyRefusal& refusal);

}  // namespace nodrel::server
