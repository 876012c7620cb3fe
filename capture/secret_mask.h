// capture/secret_mask.h: the credential shapes that capture never stores. A pasted key stored by
// a hook would be printed again by every later session start, so each captured body passes here
// first. The list is small on purpose: well-known shapes only, each masked as "[REDACTED]".
#pragma once

#include <string>
#include <string_view>

namespace nodrel::capture {

inline constexpr std::string_view kRedacted = "[REDACTED]";

// `text` with PEM private-key blocks, provider tokens (sk-, ghp_ and its kin, github_pat_,
// xox?-, AKIA…, sk_live_ and rk_live_, AIza…, npm_…), JSON Web Tokens, the values of
// `Authorization: Bearer|Basic` and `X-Api-Key:` headers, of upper-case *KEY, *TOKEN and *SECRET
// assignments and of password, passwd and secret assignments, and the password of a
// scheme://user:password@host address replaced by "[REDACTED]".
std::string maskSecrets(std::string_view text);

}  // namespace nodrel::capture
