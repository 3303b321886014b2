// The Secret Service store against a real service. The test runner starts
// each suite in the environment it needs (shell/testing/with_test_keyring.sh)
// and names it in HUB_TEST_SECRET_SERVICE:
//   "keyring": a private session bus with a fresh, unlocked GNOME Keyring;
//   "none":    no service at all (no bus, or a bus without the service).
// Run by hand without that variable, every test is skipped.
#include "shell/credential_store.h"

#include <libsecret/secret.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>

#include <gtest/gtest.h>

#include "shell/gobject_ptr.h"

namespace hub {
namespace {

using namespace std::chrono_literals;

// The entry every test uses; the foreign item in the second test reuses it, so only the
// application attribute tells the two items apart.
constexpr std::string_view entry = "zv-software-center-session";

// An unset variable counts as no match, so REQUIRE_ENVIRONMENT skips the test.
bool environment_is(std::string_view wanted) {
  const char* value = std::getenv("HUB_TEST_SECRET_SERVICE");
  return value && wanted == value;
}

// Meant as the first statement of a test: GTEST_SKIP returns from the test body, so nothing after
// it touches a bus.
#define REQUIRE_ENVIRONMENT(name)                                                               \
  if (!environment_is(name))                                                                    \
    GTEST_SKIP() << "needs HUB_TEST_SECRET_SERVICE=" name " (see shell/testing/with_test_keyring.sh)"

// The operation's answer time, printed for whoever reads the log; the test
// asserts only that there is an answer.
template <class F>
auto timed(const char* what, F&& operation) {
  const auto start = std::chrono::steady_clock::now();
  auto result = operation();
  std::printf("%s answered after %lld ms\n", what,
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                      .count()));
  return result;
}

// Opens a session directly, without the store's deadline. A failure is recorded with EXPECT, so
// the caller still receives the null pointer and goes on.
GObjectPtr<SecretService> open_service() {
  GObjectPtr<SecretService> service(
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr));
  EXPECT_TRUE(service) << "the test keyring is not reachable";
  return service;
}

// Stores a plain item with the given attributes, as another program might.
void store_foreign_item(const char* application, const char* secret) {
  auto service = open_service();
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("application"), const_cast<char*>(application));
  g_hash_table_insert(attributes, const_cast<char*>("entry"), const_cast<char*>(entry.data()));
  // A length of -1 has libsecret take the text up to its terminating NUL.
  SecretValue* value = secret_value_new(secret, -1, "text/plain");
  GError* error = nullptr;
  EXPECT_TRUE(secret_service_store_sync(service.get(), nullptr, attributes, SECRET_COLLECTION_DEFAULT, "foreign",
                                        value, nullptr, &error))
      << (error ? error->message : "");
  if (error) g_error_free(error);
  secret_value_unref(value);
  g_hash_table_unref(attributes);
}

TEST(Keyring, KeepsReplacesAndRemovesTheEntry) {
  REQUIRE_ENVIRONMENT("keyring");
  auto store = make_platform_credential_store();
  // Expects no entry at the start, so it relies on nothing earlier in the same keyring having left
  // one. It then checks that a second write replaces the first, that a fresh store instance sees
  // the same value, and that remove succeeds twice.
  auto empty = store->read(entry);
  ASSERT_TRUE(empty) << empty.error;
  EXPECT_EQ(*empty.value, std::nullopt);

  const std::string first = R"({"accessToken":"tok-1","email":"ana@example.com","displayName":"Ana Müller"})";
  ASSERT_EQ(store->write(entry, first), std::nullopt);
  auto read = store->read(entry);
  ASSERT_TRUE(read) << read.error;
  EXPECT_EQ(*read.value, first);

  const std::string second = R"({"accessToken":"tok-2"})";
  ASSERT_EQ(store->write(entry, second), std::nullopt);
  EXPECT_EQ(*store->read(entry).value, second) << "a new sign-in replaces the stored session";
  EXPECT_EQ(*make_platform_credential_store()->read(entry).value, second) << "another instance reads it too";

  EXPECT_EQ(store->remove(entry), std::nullopt);
  EXPECT_EQ(*store->read(entry).value, std::nullopt);
  EXPECT_EQ(store->remove(entry), std::nullopt) << "removing a missing entry is no error";
}

TEST(Keyring, TheItemIsTheHubsAndOthersItemsAreNotRead) {
  REQUIRE_ENVIRONMENT("keyring");
  // The foreign item has the same entry but another application, so the store's search, which
  // matches both attributes, finds nothing.
  store_foreign_item("org.example.other", "not-ours");
  auto store = make_platform_credential_store();
  EXPECT_EQ(*store->read(entry).value, std::nullopt) << "an entry of the same name of another program";

  ASSERT_EQ(store->write(entry, "ours"), std::nullopt);
  auto service = open_service();
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  // The identifier is written out here and must equal identity::identifier. Searching on
  // application alone shows that the store's writes left exactly one item.
  g_hash_table_insert(attributes, const_cast<char*>("application"), const_cast<char*>("com.zelvanor.softwarecenter"));
  GList* items = secret_service_search_sync(service.get(), nullptr, attributes,
                                            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL), nullptr, nullptr);
  g_hash_table_unref(attributes);
  ASSERT_EQ(g_list_length(items), 1u);
  auto* item = SECRET_ITEM(items->data);
  GCharPtr label(secret_item_get_label(item));
  // The label is product_name followed by the entry in parentheses, and the schema name is kept as
  // the xdg:schema attribute.
  EXPECT_STREQ(label.get(), "Zelvanor Hub (zv-software-center-session)");
  GHashTable* found = secret_item_get_attributes(item);
  EXPECT_STREQ(static_cast<const char*>(g_hash_table_lookup(found, "entry")), "zv-software-center-session");
  EXPECT_STREQ(static_cast<const char*>(g_hash_table_lookup(found, "xdg:schema")),
               "com.zelvanor.softwarecenter.Credential");
  g_hash_table_unref(found);
  g_list_free_full(items, g_object_unref);

  // remove clears by the store's own attributes, so the foreign item, found below by its
  // application alone, remains.
  ASSERT_EQ(store->remove(entry), std::nullopt);
  // The other program's item is left alone.
  GHashTable* other = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(other, const_cast<char*>("application"), const_cast<char*>("org.example.other"));
  GList* left = secret_service_search_sync(service.get(), nullptr, other,
                                           static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL), nullptr, nullptr);
  EXPECT_EQ(g_list_length(left), 1u);
  g_list_free_full(left, g_object_unref);
  g_hash_table_unref(other);
}

// The process that owns the service's name on the bus.
pid_t service_pid() {
  // Asks the bus daemon which process owns the Secret Service's name. Any failure gives 0, which
  // ASSERT_GT stops before kill would act on pid 0, the whole process group.
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return 0;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return 0;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

TEST(Keyring, AServiceThatStopsAnsweringIsGivenUpAfterTheTimeLimit) {
  REQUIRE_ENVIRONMENT("keyring");
  // A 300 ms limit keeps the three waits short. The entry is written while the service still
  // answers, so the final read has a value to find.
  auto store = make_platform_credential_store(300ms);
  ASSERT_EQ(store->write(entry, "kept"), std::nullopt);
  const pid_t pid = service_pid();
  ASSERT_GT(pid, 0);
  // SIGSTOP leaves the service holding its bus name but unable to reply, the hung case Deadline
  // exists for. Resume sends SIGCONT on any return from the test, including an ASSERT that returns
  // early.
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{pid};

  // Each operation opens its own connection, so all three wait on the stopped service until their
  // Deadline cancels, and describe reports the limit in milliseconds.
  auto read = timed("read from a stopped service", [&] { return store->read(entry); });
  EXPECT_FALSE(read);
  EXPECT_EQ(read.error, "the Secret Service did not answer within 300 ms");
  EXPECT_EQ(timed("write to a stopped service", [&] { return store->write(entry, "x"); }),
            "the Secret Service did not answer within 300 ms");
  EXPECT_EQ(timed("remove from a stopped service", [&] { return store->remove(entry); }),
            "the Secret Service did not answer within 300 ms");

  // The service is resumed before the check so that the new store, with the default five-second
  // limit, gets an answer. The read expects the value from before the stop, not the cancelled
  // write of x.
  kill(pid, SIGCONT);
  auto again = make_platform_credential_store()->read(entry);
  ASSERT_TRUE(again) << again.error;
  EXPECT_EQ(*again.value, "kept") << "nothing was lost; the late write never happened";
}

TEST(LockedKeyring, ALockedKeyringReadsAsNoSessionAndRefusesToStoreWithoutAPrompt) {
  REQUIRE_ENVIRONMENT("keyring");
  auto store = make_platform_credential_store();
  // Written before the lock, so the read below finds a locked item rather than nothing.
  ASSERT_EQ(store->write(entry, "kept"), std::nullopt);

  auto service = open_service();
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr));
  ASSERT_TRUE(collection);
  // secret_service_lock_sync takes a list of objects, so a one-element GList on the stack serves;
  // it returns how many objects it locked.
  GList objects{collection.get(), nullptr, nullptr};
  ASSERT_EQ(secret_service_lock_sync(service.get(), &objects, nullptr, nullptr, nullptr), 1);

  // The search runs without the unlock flag, so the item is found but stays locked and read fails.
  // write stops at the default collection's locked check before storing. The keyring is left
  // locked afterwards.
  auto read = store->read(entry);
  EXPECT_FALSE(read);
  EXPECT_EQ(read.error, "the keyring that holds it is locked");
  EXPECT_EQ(store->write(entry, "new"), "the default keyring is locked");
}

TEST(NoSecretService, EveryOperationAnswersWithAReasonAtOnce) {
  REQUIRE_ENVIRONMENT("none");
  // Without a service, open fails before any waiting, so every error is the cannot-be-used text
  // carrying the library's message, printed for the log.
  auto store = make_platform_credential_store();
  auto read = timed("read without a service", [&] { return store->read(entry); });
  EXPECT_FALSE(read);
  EXPECT_TRUE(read.error.starts_with("the Secret Service cannot be used: ")) << read.error;
  std::printf("reason: %s\n", read.error.c_str());
  auto write = timed("write without a service", [&] { return store->write(entry, "secret-text"); });
  ASSERT_TRUE(write);
  EXPECT_TRUE(write->starts_with("the Secret Service cannot be used: ")) << *write;
  // The error text must not echo the secret that was being written.
  EXPECT_EQ(write->find("secret-text"), std::string::npos);
  auto removed = timed("remove without a service", [&] { return store->remove(entry); });
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->starts_with("the Secret Service cannot be used: ")) << *removed;
}

}  // namespace
}  // namespace hub
