/*
 * Turns a body-check refusal into a failure result, logging it first only when it carries reasons.
 */
#include "server/tools/body_checks.h"

#include <string>

#include "server/log.h"
#include "server/tools/tool_result.h"

namespace nodrel::server {

nlohmann::json bodyRefusal(std::string_view handler, const store::BodyRefusal& refusal) {
  if (!refusal.reasons.empty()) {
    logLine("[nodrel-mcp] " + std::string(handler) + " blocked by validator: " + refusal.reasons);
  }
  return failure(refusal.message);
}

}  // namespace nodrel::server
