#include "secrets/keychain.hpp"

#include <libsecret/secret.h>
#include <atomic>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "logging/log.hpp"

namespace pelmora {

namespace {

constexpr int kPingTimeoutMs = 2000;
constexpr auto kServiceTimeout = std::chrono::seconds(5);

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
struct GObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, GObjectUnref>;
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

std::string error_text(const GError* e, std::string_view fallback) {
  return e != nullptr && e->message != nullptr ? std::string(e->message) : std::string(fallback);
}

const SecretSchema* schema() {
  static const SecretSchema s = {"app.pelmora.Secret",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &s;
}

// Cancels a GCancellable when the time is up, unless the work finished first.
class Deadline {
 public:
  Deadline(GCancellable* cancellable, std::chrono::milliseconds limit) {
    thread_ = std::thread([this, cancellable, limit] {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_for(lock, limit, [this] { return done_; })) g_cancellable_cancel(cancellable);
    });
  }
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

struct Readiness {
  std::optional<std::string> failure;
  SecretService* service = nullptr;  // kept for the life of the process: libsecret's shared default store
};

Readiness evaluate_readiness() {
  GError* raw = nullptr;
  ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  ErrorPtr err(raw);
  if (!bus) return {error_text(raw, "no D-Bus session bus"), nullptr};

  GVariant* pong = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                               "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, kPingTimeoutMs, nullptr, &raw);
  err.reset(raw);
  if (pong == nullptr) return {error_text(raw, "the Secret Service did not answer"), nullptr};
  g_variant_unref(pong);

  ObjectPtr<GCancellable> cancellable(g_cancellable_new());
  Deadline deadline(cancellable.get(), kServiceTimeout);
  raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable.get(), &raw);
  err.reset(raw);
  if (service == nullptr) return {error_text(raw, "the Secret Service could not be opened"), nullptr};

  raw = nullptr;
  ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable.get(), &raw));
  err.reset(raw);
  std::optional<std::string> failure;
  if (!collection) failure = error_text(raw, "the keychain has no default collection");
  else if (secret_collection_get_locked(collection.get())) failure = "the keychain's default collection is locked";
  if (failure) {
    g_object_unref(service);
    return {failure, nullptr};
  }
  return {std::nullopt, service};
}

std::atomic<bool> g_readiness_known{false};

const Readiness& readiness() {
  static const Readiness r = [] {
    auto evaluated = evaluate_readiness();
    g_readiness_known.store(true);
    return evaluated;
  }();
  return r;
}

// The keychain client's text for operations without a usable store.
constexpr std::string_view kNoStore = "no OS keychain is available";

AppError report(std::string_view op, const std::string& key, std::string text) {
  log::warn(log::target::secrets, "keychain {} of {} failed: {}", op, key, text);
  return AppError::secret(std::move(text));
}

}  // namespace

const std::optional<std::string>& keychain_ready() { return readiness().failure; }

bool keychain_readiness_known() { return g_readiness_known.load(); }

Status KeychainBackend::set(std::string_view id, SecretKind kind, std::string_view value) {
  const auto key = secret_entry_key(id, kind);
  if (readiness().failure) return report("write", key, std::string(kNoStore));
  std::unique_ptr<SecretValue, ValueUnref> secret(
      secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
  const auto label = fmt::format("Pelmora {}", key);
  GError* raw = nullptr;
  const gboolean ok =
      secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.get(), nullptr, &raw,
                                        "service", "pelmora", "account", key.c_str(), nullptr);
  ErrorPtr err(raw);
  if (!ok) return report("write", key, error_text(raw, "the keychain refused the secret"));
  return ok_status();
}

Result<std::optional<std::string>> KeychainBackend::get(std::string_view id, SecretKind kind) {
  const auto key = secret_entry_key(id, kind);
  if (readiness().failure) return report("read", key, std::string(kNoStore));
  GError* raw = nullptr;
  std::unique_ptr<SecretValue, ValueUnref> value(secret_password_lookup_binary_sync(
      schema(), nullptr, &raw, "service", "pelmora", "account", key.c_str(), nullptr));
  ErrorPtr err(raw);
  if (raw != nullptr) return report("read", key, error_text(raw, "the keychain could not be read"));
  if (!value) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::optional<std::string>(std::string(bytes, length));
}

Status KeychainBackend::del(std::string_view id, SecretKind kind) {
  const auto key = secret_entry_key(id, kind);
  if (readiness().failure) return report("delete", key, std::string(kNoStore));
  GError* raw = nullptr;
  secret_password_clear_sync(schema(), nullptr, &raw, "service", "pelmora", "account", key.c_str(), nullptr);
  ErrorPtr err(raw);
  if (raw != nullptr) return report("delete", key, error_text(raw, "the keychain could not delete the secret"));
  return ok_status();
}

}  // namespace pelmora
