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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(maskSecrets(c.text), c.want);
  }
}

}  // namespace
}  // namespace nodrel::capture
