/*
 * Checks the minisign reader against keys and signatures made by the minisign tool at
 * HUB_MINISIGN. A suite-wide fixture makes two password-free key pairs once in a shared temporary
 * folder and writes a fixed 200000-byte archive. It then signs that archive three ways: prehashed
 * and legacy with the main key, and once with the other key. Tests go through key() and check(),
 * which chain parse_public_key, parse_signature and verify, so parse errors and verify errors come
 * back as one optional error. The last test works the other way round: the tool verifies and signs
 * with files our signer wrote.
 */
#include "updater/minisign.h"

#include <gtest/gtest.h>

#include "updater/minisign_signer.h"
#include "updater/test_files.h"

namespace hub::minisign {
namespace {

using hub::testing::quoted;
using hub::testing::read_file;
using hub::testing::run;
using hub::testing::write_file;

// Keys and signatures made by Debian's minisign tool, so the checks below hold
// against the real formats and not only against our own writer.
class MinisignTool : public ::testing::Test {
 protected:
  // Runs once before all of the suite's tests, which read the files made here; the folder lives
  // until TearDownTestSuite deletes it.
  static void SetUpTestSuite() {
    dir_ = new hub::testing::TempDir;
    ASSERT_TRUE(make_key("main"));
    ASSERT_TRUE(make_key("other"));
    write_file(*dir_ / "archive", archive_bytes());
    // -t sets the trusted comment, which is signed along with the archive; the tampered trusted
    // comment case relies on that.
    ASSERT_TRUE(run(std::string(HUB_MINISIGN) + " -S -s " + quoted(*dir_ / "main.key") + " -m " +
                    quoted(*dir_ / "archive") + " -x " + quoted(*dir_ / "prehashed.minisig") +
                    " -t 'hub 0.2.0 timestamp:1'"));
    // -l makes a legacy signature over the archive itself rather than over its hash, so both of
    // the verifier's paths get tool-made input.
    ASSERT_TRUE(run(std::string(HUB_MINISIGN) + " -S -l -s " + quoted(*dir_ / "main.key") + " -m " +
                    quoted(*dir_ / "archive") + " -x " + quoted(*dir_ / "legacy.minisig") + " -t 'hub 0.2.0 legacy'"));
    // Signed with the second key and the tool's default trusted comment, for the another key case.
    ASSERT_TRUE(run(std::string(HUB_MINISIGN) + " -S -s " + quoted(*dir_ / "other.key") + " -m " +
                    quoted(*dir_ / "archive") + " -x " + quoted(*dir_ / "other.minisig")));
  }
  static void TearDownTestSuite() { delete dir_; }

  static bool make_key(const std::string& name) {
    // -G makes a key pair and -W leaves the secret key without a password, so no prompt waits on
    // run(), whose input is /dev/null.
    return run(std::string(HUB_MINISIGN) + " -G -W -p " + quoted(*dir_ / (name + ".pub")) + " -s " +
               quoted(*dir_ / (name + ".key")));
  }
  static std::string archive_bytes() {
    std::string bytes;
    // The same bytes come back on every call, so tests regenerate the archive instead of reading
    // it back. i * 7919 stays below 1.6e9, within int, and each byte falls in 0..250; for example,
    // i = 1 gives 7919 % 251 = 138.
    for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<char>(i * 7919 % 251));
    return bytes;
  }
  static std::string file(const std::string& name) { return read_file(*dir_ / name); }

  static PublicKey key(const std::string& name) {
    auto parsed = parse_public_key(file(name + ".pub"));
    // EXPECT, not ASSERT, because ASSERT cannot be used in a function that returns a value; on
    // failure an empty PublicKey goes back, so the calling test continues and fails at its own
    // checks.
    EXPECT_TRUE(parsed) << parsed.error;
    return parsed ? *parsed.value : PublicKey{};
  }
  static std::optional<std::string> check(const PublicKey& key, const std::string& signature_text,
                                          const std::string& data) {
    auto signature = parse_signature(signature_text);
    if (!signature) return signature.error;
    return verify(key, *signature.value, data);
  }

  static hub::testing::TempDir* dir_;
};

hub::testing::TempDir* MinisignTool::dir_ = nullptr;

// Replaces the line `index` (0-based) of a signature file.
std::string with_line(const std::string& text, int index, const std::string& line) {
  // Every line is written back with a newline, so a text without a final newline gains one; an
  // index past the last line leaves the lines unchanged.
  std::istringstream in(text);
  std::string out, current;
  for (int i = 0; std::getline(in, current); ++i) out += (i == index ? line : current) + "\n";
  return out;
}

// Returns an empty string when the text has fewer than index + 1 lines.
std::string line_of(const std::string& text, int index) {
  std::istringstream in(text);
  std::string current;
  for (int i = 0; std::getline(in, current); ++i)
    if (i == index) return current;
  return "";
}

TEST_F(MinisignTool, AcceptsOrRefusesExactly) {
  const std::string data = archive_bytes();
  std::string tampered = data;
  // Flips the lowest bit of byte 100000 of the 200000, so the length is unchanged and only the
  // content differs.
  tampered[tampered.size() / 2] ^= 1;
  const std::string prehashed = file("prehashed.minisig"), legacy = file("legacy.minisig");

  // The key id inside the signature's second line (bytes 2..9) changed to another.
  auto raw = *base64_decode(line_of(prehashed, 1));
  raw[2] ^= 0x55;
  // Re-encoding keeps the line valid base64 of the same length, so parsing succeeds and only the
  // key id comparison can refuse it.
  const std::string wrong_key_id = with_line(prehashed, 1, base64_encode(raw));

  const struct {
    const char* name;
    std::string key;
    std::string signature;
    std::string data;
    std::optional<std::string> error;
  } cases[] = {
      {"prehashed", "main", prehashed, data, std::nullopt},
      {"legacy", "main", legacy, data, std::nullopt},
      {"prehashed as the feed carries it (base64)", "main", base64_encode(prehashed), data, std::nullopt},
      {"tampered archive, prehashed", "main", prehashed, tampered,
       "the update's signature does not match the downloaded archive"},
      {"tampered archive, legacy", "main", legacy, tampered,
       "the update's signature does not match the downloaded archive"},
      {"truncated archive", "main", prehashed, data.substr(0, data.size() / 2),
       "the update's signature does not match the downloaded archive"},
      {"tampered trusted comment", "main", with_line(prehashed, 2, "trusted comment: hub 9.9.9 timestamp:1"), data,
       "the update's signature has an altered trusted comment"},
      {"wrong key id", "main", wrong_key_id, data, "the update is signed with another key"},
      {"another key", "main", file("other.minisig"), data, "the update is signed with another key"},
      {"signature file cut short", "main", prehashed.substr(0, prehashed.find("trusted comment")), data,
       "the update's signature is not a minisign signature"},
      {"not a signature", "main", "hello", data, "the update's signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    auto error = check(key(c.key), c.signature, c.data);
    if (!c.error) {
      EXPECT_EQ(error, std::nullopt) << c.name;
    } else {
      ASSERT_TRUE(error) << c.name << ": accepted";
      // A prefix match, since a refusal may carry further detail after the fixed message.
      EXPECT_TRUE(error->starts_with(*c.error)) << c.name << ": " << *error;
    }
  }
}

TEST_F(MinisignTool, AnotherKeyUnderTheTrustedKeyIdIsRefused) {
  // A forger who copies the trusted key id into their own signature still fails the signature check.
  PublicKey forged = key("other");
  // Same id but other key bytes: the id check passes, so the refusal has to come from the
  // signature check itself.
  forged.key_id = key("main").key_id;
  auto error = check(forged, file("prehashed.minisig"), archive_bytes());
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "the update's signature does not match the downloaded archive");
}

TEST_F(MinisignTool, PublicKeyFormsAgree) {
  const std::string pub = file("main.pub");
  const PublicKey from_file = key("main");
  // The whole file as base64, its second line alone and the plain file text must all yield the
  // same id and key.
  for (const std::string& form : {base64_encode(pub), line_of(pub, 1), pub}) {
    auto parsed = parse_public_key(form);
    ASSERT_TRUE(parsed) << form;
    EXPECT_EQ(parsed.value->key_id, from_file.key_id);
    EXPECT_EQ(parsed.value->key, from_file.key);
  }
  // The comment line names the key id (the tool leaves out leading zeros).
  const std::string id = key_id_text(from_file.key_id);
  EXPECT_NE(pub.find("public key " + id.substr(id.find_first_not_of('0')) + "\n"), std::string::npos) << pub;
  // The configured form of a two-line key file is 152 characters of base64.
  EXPECT_EQ(base64_encode(pub).size(), 152u);
  // An empty text, a too-short base64 key, a comment followed by a non-base64 key line, and plain
  // text must each be refused.
  for (const char* bad : {"", "RWQ=", "untrusted comment: x\nnot base64\n", "hello world"})
    EXPECT_FALSE(parse_public_key(bad)) << bad;
}

TEST_F(MinisignTool, OurKeysAndSignaturesAreMinisignsOwn) {
  const KeyPair pair = generate_key_pair();
  write_file(*dir_ / "ours.pub", public_key_file(pair));
  write_file(*dir_ / "ours.key", secret_key_file(pair));
  // The last argument picks the signature kind, matching the file names: true for prehashed, false
  // for legacy.
  write_file(*dir_ / "ours-prehashed.minisig", sign(pair, archive_bytes(), "hub prehashed", true));
  write_file(*dir_ / "ours-legacy.minisig", sign(pair, archive_bytes(), "hub legacy", false));
  // -V makes the tool verify, so a failure here means our writer's format differs from the tool's.
  for (const char* sig : {"ours-prehashed.minisig", "ours-legacy.minisig"})
    EXPECT_TRUE(run(std::string(HUB_MINISIGN) + " -V -p " + quoted(*dir_ / "ours.pub") + " -m " +
                    quoted(*dir_ / "archive") + " -x " + quoted(*dir_ / sig)))
        << sig;
  // The tool signs with our unencrypted secret key file, and we verify that.
  ASSERT_TRUE(run(std::string(HUB_MINISIGN) + " -S -s " + quoted(*dir_ / "ours.key") + " -m " +
                  quoted(*dir_ / "archive") + " -x " + quoted(*dir_ / "tool-with-ours.minisig")));
  auto key = parse_public_key(public_key_file(pair));
  ASSERT_TRUE(key);
  EXPECT_EQ(check(*key.value, file("tool-with-ours.minisig"), archive_bytes()), std::nullopt);
  // And we read the tool's secret key file back.
  auto theirs = read_secret_key_file(file("main.key"));
  ASSERT_TRUE(theirs) << theirs.error;
  // this-> reaches the fixture's key() past the local variable named key. Signing "x" with the
  // tool's parsed secret key and verifying it with main.pub shows the secret key was read
  // correctly.
  EXPECT_EQ(check(this->key("main"), sign(*theirs.value, "x", "t"), "x"), std::nullopt);
}

}  // namespace
}  // namespace hub::minisign
