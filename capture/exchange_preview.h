// capture/exchange_preview.h: a captured exchange ("Q: " + question + "\n\nA: " + the turn's
// reply) read back for a short preview. The reply holds the turn's texts in order: narration
// written before tool calls ("Let me look at the script."), then the answer the turn ended on.
// A preview leads with that answer, not with the narration before it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nodrel::capture {

struct ExchangeParts {
  std::string_view question;
  std::string_view answer;
};

// The two halves of a captured exchange body; nothing for any other body.
std::optional<ExchangeParts> splitExchangeBody(std::string_view body);

// Where the turn's final answer begins in a reply: past the narration paragraphs and the "…"
// that stands for texts left out; the whole reply when nothing narrates.
std::string_view finalAnswer(std::string_view answer);

// "Q: " + the question (cut to `questionCharacters`) + "\n\nA: " + the start of the final
// answer ("… " before it when narration was passed over), within `characters` in all; "..."
// ends what was cut. A body that fits whole is returned as it is; nothing for a body that is no
// exchange.
std::optional<std::string> exchangePreview(std::string_view body, std::size_t characters,
                                           std::size_t questionCharacters);

// "Q: " + the question's first sentence + " A: " + the final answer's first sentence (with the
// next ones while they are very short), each cut to `sentenceCharacters`; nothing for a body
// that is no exchange.
std::optional<std::string> exchangeSentences(std::string_view body, std::size_t sentenceCharacters);

}  // namespace nodrel::capture
