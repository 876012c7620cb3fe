// The credential shapes capture never stores.
#include "capture/secret_mask.h"

#include <gtest/gtest.h>

#include <string>

namespace nodrel::capture {
namespace {

TEST(MaskSecrets, MasksEachKnownShapeAndLeavesTheRest) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"key: sk-ant-api03-AbCdEfGhIjKlMnOpQrStUvWx done", "key: [REDACTED] done"},
      {"export OPENAI_API_KEY=sk-proj-0123456789abcdefghijKLMN",
       "export OPENAI_API_KEY=[REDACTED]"},
      {"token ghp_0123456789abcdefghijABCDEFGHIJ012345 and "
       "github_pat_11ABCDEFG0123456789_abcdefghijklmnop",
       "token [REDACTED] and [REDACTED]"},
      {"slack xoxb-1234567890-abcdefghij", "slack [REDACTED]"},
      {"aws AKIAIOSFODNN7EXAMPLE here", "aws [REDACTED] here"},
      {"password=hunter2 next", "password=[REDACTED] next"},
      {"DB_PASSWORD: \"correct horse\"", "DB_PASSWORD: [REDACTED]"},
      {"client_secret = 'abc123'; user=me", "client_secret = [REDACTED]; user=me"},
      {"passwd=x", "passwd=[REDACTED]"},
      {"caf\u00e9 \u2014 Password=hunter2 then sk-ant-api03-AbCdEfGhIjKlMnOpQrStUvWx",
       "caf\u00e9 \u2014 Password=[REDACTED] then [REDACTED]"},
      {"postgres://app:s3cr3t@db.internal:5432/app",
       "postgres://app:[REDACTED]@db.internal:5432/app"},
      {"-----BEGIN RSA PRIVATE KEY-----\nMIIEow\nIBAAK\n-----END RSA PRIVATE KEY-----\nafter",
       "[REDACTED]\nafter"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk (cut)", "[REDACTED]"},
      // Not secrets: a comparison, prose, short look-alikes, a URL without a password.
      {"if (password == expected) return;", "if (password == expected) return;"},
      {"use sk-learn for the model; the task-list is fine",
       "use sk-learn for the model; the task-list is fine"},
      {"see https://user@example.com/path", "see https://user@example.com/path"},
      {"-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----",
       "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----"},
      // Tokens and headers that carry a credential, in the shapes they are pasted in.
      {"token eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0."
       "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c expired",
       "token [REDACTED] expired"},
      {"unsigned eyJhbGciOiJub25lIn0.eyJzdWIiOiJhZG1pbiJ9. here", "unsigned [REDACTED] here"},
      {"curl -H 'Authorization: Bearer abcDEF123.456-_~+/=' https://api",
       "curl -H 'Authorization: Bearer [REDACTED]' https://api"},
      {"authorization: basic dXNlcjpwYXNzd29yZA==", "authorization: basic [REDACTED]"},
      {R"({"Authorization": "Bearer ya29.a0AfH6SMBx3"})",
       R"({"Authorization": "Bearer [REDACTED]"})"},
      {"X-Api-Key: 5f4dcc3b5aa765d61d8327deb882cf99", "X-Api-Key: [REDACTED]"},
      {"OPENAI_API_KEY=abc123 npm start", "OPENAI_API_KEY=[REDACTED] npm start"},
      {"GITHUB_TOKEN='t0k3n' AWS_SECRET_ACCESS_KEY=\"wJalrXUtnFEMI/K7MDENG\"",
       "GITHUB_TOKEN=[REDACTED] AWS_SECRET_ACCESS_KEY=[REDACTED]"},
      {"STRIPE_SECRET=whsec_1234", "STRIPE_SECRET=[REDACTED]"},
      {"stripe sk_live_4eC39HqLyjWDarjtT1zdp7dc and rk_live_51H8abcdefGHIJ",
       "stripe [REDACTED] and [REDACTED]"},
      {"maps AIzaSyA1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q end", "maps [REDACTED] end"},
      {"//registry.npmjs.org/:_authToken=npm_abcdefghijklmnopqrstuvwxyz0123456789",
       "//registry.npmjs.org/:_authToken=[REDACTED]"},
      // Not secrets: placeholders, variables, calls, comparisons, and words that only look alike.
      {"curl -H \"Authorization: Bearer $TOKEN\" -H 'X-Api-Key: ${API_KEY}'",
       "curl -H \"Authorization: Bearer $TOKEN\" -H 'X-Api-Key: ${API_KEY}'"},
      {"send the Authorization: Bearer <token> header",
       "send the Authorization: Bearer <token> header"},
      {"API_KEY = os.getenv(\"API_KEY\")", "API_KEY = os.getenv(\"API_KEY\")"},
      {"export GH_TOKEN=\"$TOKEN\"; SSH_KEY = SSH_HOST_DIR / \"devcontainer\"",
       "export GH_TOKEN=\"$TOKEN\"; SSH_KEY = SSH_HOST_DIR / \"devcontainer\""},
      {"cache_key = make_key(user); if (TOKEN == other) return;",
       "cache_key = make_key(user); if (TOKEN == other) return;"},
      {"set MAX_TOKENS=4096 and run npm_config_cache=/tmp npm ci",
       "set MAX_TOKENS=4096 and run npm_config_cache=/tmp npm ci"},
      {"the eyJ prefix means JSON; pk_live_abc is publishable",
       "the eyJ prefix means JSON; pk_live_abc is publishable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(maskSecrets(c.text), c.want);
  }
}

}  // namespace
}  // namespace nodrel::capture
