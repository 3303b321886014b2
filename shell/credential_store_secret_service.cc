// The credential store on the freedesktop Secret Service (GNOME Keyring,
// KWallet, KeePassXC...), through libsecret.
//
// Each operation opens its own connection to the service and runs under a
// deadline: a service that does not answer (hung, or waiting on something) is
// given up after the time limit instead of blocking the caller for D-Bus's
// 25 s default or for ever. The store never asks the service to unlock
// anything, so no password prompt appears: a locked keyring reads as "no
// session" and refuses to store one.
#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/app_identity.h"
#include "shell/credential_store.h"
#include "shell/gobject_ptr.h"

namespace hub {
namespace {

// Items are found by the schema's name (kept as the "xdg:schema" attribute)
// and these two attributes: which program, and which of its entries.
const SecretSchema& hub_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.zelvanor.softwarecenter.Credential";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return schema;
}

struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

struct ObjectListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ObjectListPtr = std::unique_ptr<GList, ObjectListFree>;

// The attributes point into `entry`, which must outlive the table.
AttributesPtr attributes_for(const std::string& entry) {
  AttributesPtr table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("application"),
                      const_cast<char*>(identity::identifier.data()));
  g_hash_table_insert(table.get(), const_cast<char*>("entry"), const_cast<char*>(entry.c_str()));
  return table;
}

// A cancellable that cancels itself when the time limit passes. libsecret's
// blocking calls run their own main loop, so the timer lives on a thread.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
    timer_ = std::thread([this, limit] {
      std::unique_lock lock(mutex_);
      if (!wake_.wait_for(lock, limit, [this] { return done_; })) g_cancellable_cancel(cancellable_.get());
    });
  }
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    timer_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* cancellable() const { return cancellable_.get(); }
  bool expired() const { return g_cancellable_is_cancelled(cancellable_.get()); }

 private:
  GObjectPtr<GCancellable> cancellable_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread timer_;
};

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds time_limit) : time_limit_(time_limit) {}

  Outcome<std::optional<std::string>> read(std::string_view entry_name) override {
    using Result = Outcome<std::optional<std::string>>;
    Deadline deadline(time_limit_);
    GErrorPtr error;
    auto service = open(deadline, error);
    if (!service) return Result::fail(describe(error, deadline));

    const std::string entry(entry_name);
    auto attributes = attributes_for(entry);
    GError* raw = nullptr;
    // No SECRET_SEARCH_UNLOCK: a locked item stays locked, without a prompt.
    ObjectListPtr items(secret_service_search_sync(service.get(), &hub_schema(), attributes.get(),
                                                   SECRET_SEARCH_LOAD_SECRETS, deadline.cancellable(), &raw));
    error.reset(raw);
    if (error) return Result::fail(describe(error, deadline));
    if (!items) return Result::ok(std::nullopt);

    auto* item = SECRET_ITEM(items.get()->data);
    if (secret_item_get_locked(item)) return Result::fail("the keyring that holds it is locked");
    SecretValuePtr value(secret_item_get_secret(item));
    if (!value) return Result::fail("the Secret Service did not hand out the stored value");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return Result::ok(std::string(bytes, length));
  }

  std::optional<std::string> write(std::string_view entry_name, std::string_view secret) override {
    Deadline deadline(time_limit_);
    GErrorPtr error;
    auto service = open(deadline, error);
    if (!service) return describe(error, deadline);

    // Storing into a locked or missing collection makes the service prompt
    // the user; refuse instead, so nothing waits on a dialog.
    GError* raw = nullptr;
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.cancellable(), &raw));
    error.reset(raw);
    if (error) return describe(error, deadline);
    if (!collection) return "the Secret Service has no default keyring";
    if (secret_collection_get_locked(collection.get())) return "the default keyring is locked";

    const std::string entry(entry_name);
    auto attributes = attributes_for(entry);
    SecretValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    const std::string label = std::string(identity::product_name) + " (" + entry + ")";
    raw = nullptr;
    const gboolean stored =
        secret_service_store_sync(service.get(), &hub_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), value.get(), deadline.cancellable(), &raw);
    error.reset(raw);
    if (!stored) return describe(error, deadline);
    return std::nullopt;
  }

  std::optional<std::string> remove(std::string_view entry_name) override {
    Deadline deadline(time_limit_);
    GErrorPtr error;
    auto service = open(deadline, error);
    if (!service) return describe(error, deadline);

    const std::string entry(entry_name);
    auto attributes = attributes_for(entry);
    GError* raw = nullptr;
    // FALSE without an error means nothing matched: already gone.
    secret_service_clear_sync(service.get(), &hub_schema(), attributes.get(), deadline.cancellable(), &raw);
    error.reset(raw);
    if (error) return describe(error, deadline);
    return std::nullopt;
  }

 private:
  // A connection of our own to the service, with a session for transferring
  // secrets. The session bus connection itself is shared with the rest of the
  // program: it must not end the program when the bus goes away (GLib's
  // default for the shared connection), since the Hub does not need the bus.
  GObjectPtr<SecretService> open(const Deadline& deadline, GErrorPtr& error) const {
    GError* raw = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &raw));
    if (!bus) {
      error.reset(raw);
      return nullptr;
    }
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    GObjectPtr<SecretService> service(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                               SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(),
                                                               &raw));
    error.reset(raw);
    return service;
  }

  std::string describe(const GErrorPtr& error, const Deadline& deadline) const {
    if (deadline.expired())
      return "the Secret Service did not answer within " + std::to_string(time_limit_.count()) + " ms";
    return std::string("the Secret Service cannot be used: ") + (error ? error->message : "unknown failure");
  }

  std::chrono::milliseconds time_limit_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_platform_credential_store(std::chrono::milliseconds time_limit) {
  return std::make_unique<SecretServiceStore>(time_limit);
}

}  // namespace hub
