/*
 * Keeps binary secrets in the desktop keyring through libsecret, each item keyed by service and
 * account attributes under one schema. Every public call opens the shared Secret Service
 * connection, searches for matching items, then reads, replaces or deletes them. Any failure
 * disconnects the service so the next call reconnects. Replacing stores the new item before
 * deleting the old ones, and reading takes the newest match.
 */
#include "desktop/linux/libsecret_store.h"

#include <libsecret/secret.h>

#include <memory>
#include <vector>

namespace quor {

namespace {

// Built once and static, so every call passes the same schema; the attribute with a null name ends
// the list.
const SecretSchema* schema() {
  static const SecretSchema value = {
      "local.quor.GenericPassword",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// Owns a search result: frees the list and drops each item's reference.
struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// The table copies and frees nothing: its keys and values point into the caller's strings, which
// must outlive it.
struct AttributeTable {
  GHashTable* table;
  AttributeTable(const std::string& service, const std::string& account)
      : table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  }
  ~AttributeTable() { g_hash_table_unref(table); }
};

// Frees the GError after copying its message into the cause.
Error take_error(const char* what, GError* error) {
  Error result(what);
  if (error != nullptr) {
    result.with_cause(error->message);
    g_error_free(error);
  }
  return result;
}

Result<GRef<SecretService>> open_service() {
  GError* error = nullptr;
  // OPEN_SESSION sets up the transfer session that loading and storing secret values need.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) return fail(take_error("The secret service is not available", error));
  return GRef<SecretService>(service);
}

// Every matching item, locked ones included; secrets loaded where unlocked.
Status search(SecretService* service, const std::string& name, const std::string& account, bool load_secrets,
              ItemList& out) {
  AttributeTable attributes(name, account);
  // SECRET_SEARCH_ALL returns every match rather than one, and without an unlock flag locked items
  // come back still locked.
  auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
  GError* error = nullptr;
  // A search with no match gives a null list and no error.
  out.items = secret_service_search_sync(service, schema(), attributes.table, flags, nullptr, &error);
  if (error != nullptr) return fail(take_error("The keyring could not be searched", error));
  return {};
}

bool newer(SecretItem* a, SecretItem* b) {
  // Creation time decides and modification time breaks a tie: with equal creation, modified 120
  // beats 110.
  if (secret_item_get_created(a) != secret_item_get_created(b))
    return secret_item_get_created(a) > secret_item_get_created(b);
  return secret_item_get_modified(a) > secret_item_get_modified(b);
}

// After a failure the next call starts with a fresh connection and session, so
// a keyring daemon that went away and came back is found again.
template <class R>
R forget_service_on_failure(R result) {
  if (!result.ok()) secret_service_disconnect();
  return result;
}

// Declared here so the public methods can come first.
Result<std::optional<SecretBytes>> load_item(const std::string& name, const std::string& account);
Status store_item(const std::string& name, const std::string& account, std::span<const uint8_t> value);
Status remove_items(const std::string& name, const std::string& account);

}  // namespace

Result<std::optional<SecretBytes>> LibsecretStore::load(const std::string& name, const std::string& account) {
  return forget_service_on_failure(load_item(name, account));
}

Status LibsecretStore::store(const std::string& name, const std::string& account, std::span<const uint8_t> value) {
  return forget_service_on_failure(store_item(name, account, value));
}

Status LibsecretStore::remove(const std::string& name, const std::string& account) {
  return forget_service_on_failure(remove_items(name, account));
}

namespace {

Result<std::optional<SecretBytes>> load_item(const std::string& name, const std::string& account) {
  auto service = open_service();
  if (!service.ok()) return fail(service.error());
  ItemList found;
  if (Status s = search(service->get(), name, account, true, found); !s.ok()) return fail(s.error());
  // No matching item is not an error but an empty optional.
  if (found.items == nullptr) return std::optional<SecretBytes>();
  SecretItem* newest = nullptr;
  for (GList* l = found.items; l != nullptr; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    // A locked item may be the one that counts: no answer is better than a wrong one.
    if (secret_item_get_locked(item)) return fail(Error("The keyring that holds the secret is locked"));
    if (newest == nullptr || newer(item, newest)) newest = item;
  }
  // Loaded by the search, because load_secrets was true.
  SecretValue* value = secret_item_get_secret(newest);
  if (value == nullptr) return fail(Error("The secret could not be read from the keyring"));
  gsize size = 0;
  const gchar* bytes = secret_value_get(value, &size);
  // The bytes are copied into SecretBytes before the value is released.
  SecretBytes secret(reinterpret_cast<const uint8_t*>(bytes), reinterpret_cast<const uint8_t*>(bytes) + size);
  secret_value_unref(value);
  return std::optional<SecretBytes>(std::move(secret));
}

Status store_item(const std::string& name, const std::string& account, std::span<const uint8_t> value) {
  auto service = open_service();
  if (!service.ok()) return fail(service.error());
  GError* error = nullptr;
  GRef<SecretCollection> collection(secret_collection_for_alias_sync(service->get(), SECRET_COLLECTION_DEFAULT,
                                                                     SECRET_COLLECTION_NONE, nullptr, &error));
  if (!collection) return fail(take_error("There is no default keyring", error));
  // A locked default keyring fails the store before anything is written.
  if (secret_collection_get_locked(collection.get())) return fail(Error("The default keyring is locked"));

  ItemList old;
  // Old items are found before the new one exists, so the new item is never among those deleted
  // below.
  if (Status s = search(service->get(), name, account, false, old); !s.ok()) return fail(s.error());

  SecretValue* secret = secret_value_new(reinterpret_cast<const gchar*>(value.data()), static_cast<gssize>(value.size()),
                                         "application/octet-stream");
  AttributeTable attributes(name, account);
  // The item's label: name "sync" and account "main" give "sync (main)".
  std::string label = name + " (" + account + ")";
  GRef<SecretItem> item(secret_item_create_sync(collection.get(), schema(), attributes.table, label.c_str(), secret,
                                                SECRET_ITEM_CREATE_NONE, nullptr, &error));
  secret_value_unref(secret);
  if (!item) return fail(take_error("The secret could not be stored in the keyring", error));

  // The new item is in place before the old ones go, so the secret is never absent.
  for (GList* l = old.items; l != nullptr; l = l->next) {
    if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, &error)) {
      Error failure = take_error("An older secret could not be removed from the keyring", error);
      // Leave the store as it was rather than with two secrets.
      (void)secret_item_delete_sync(item.get(), nullptr, nullptr);
      return fail(std::move(failure));
    }
  }
  return {};
}

Status remove_items(const std::string& name, const std::string& account) {
  auto service = open_service();
  if (!service.ok()) return fail(service.error());
  ItemList found;
  if (Status s = search(service->get(), name, account, false, found); !s.ok()) return fail(s.error());
  // Stops at the first failed deletion, and items deleted before it stay deleted; no match
  // succeeds with nothing removed.
  for (GList* l = found.items; l != nullptr; l = l->next) {
    GError* error = nullptr;
    if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, &error))
      return fail(take_error("The secret could not be removed from the keyring", error));
  }
  return {};
}

}  // namespace
}  // namespace quor
