#include <cstring>
#include <new>

#include "device/device.h"
#include "signdata/cert.h"
#include "token/token.h"

namespace {

// The six attributes read of every certificate object; only CKA_ID and CKA_VALUE are kept.
constexpr CK_ATTRIBUTE_TYPE certificate_attribute_types[] = {
    CKA_CLASS, CKA_CERTIFICATE_TYPE, CKA_LABEL, CKA_SUBJECT, CKA_ID, CKA_VALUE};
constexpr int certificate_attribute_count = 6;
constexpr int id_attribute = 4;
constexpr int value_attribute = 5;

bool sane_length(CK_ULONG length) {
    return length != CK_UNAVAILABLE_INFORMATION && length <= token_attribute_max;
}

std::unique_ptr<uint8_t[]> zeroed_bytes(CK_ULONG count) {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[count]());
}

std::unique_ptr<uint8_t[]> copy_bytes(const void* bytes, CK_ULONG count) {
    auto copy = zeroed_bytes(count);
    if (copy && count > 0) std::memcpy(copy.get(), bytes, count);
    return copy;
}

// Attribute values of one object of the open session.
CK_RV read_attributes(CK_OBJECT_HANDLE object, CK_ATTRIBUTE* attributes, CK_ULONG count) {
    return token_state.function_list->C_GetAttributeValue(token_state.session, object, attributes,
                                                          count);
}

// Starts a search for every object of one class.
CK_RV find_class(CK_OBJECT_CLASS object_class) {
    CK_ATTRIBUTE class_template = {CKA_CLASS, &object_class, sizeof object_class};
    return token_state.function_list->C_FindObjectsInit(token_state.session, &class_template, 1);
}

// Handles asked of C_FindObjects at once, into an array with as much room again: a module
// that answers more than it was asked writes into that room, and its answer is refused.
constexpr CK_ULONG search_batch_size = 8;
// A search ends after this many objects: a module whose search never answers 0 must not
// keep the browser waiting. No token holds nearly as many certificates or keys.
constexpr int search_object_limit = 64;

// The objects of one search, fetched in batches.
struct ObjectSearch {
    CK_OBJECT_HANDLE handles[2 * search_batch_size] = {};
    CK_ULONG count = 0;
    CK_ULONG position = 0;
    int objects_seen = 0;
};

// The next object of the search: 1 found, 0 none left, -1 failure (also a search that
// reaches the limit).
int next_object(ObjectSearch* search, CK_OBJECT_HANDLE* object) {
    if (search->position == search->count) {
        search->position = 0;
        search->count = 0;
        CK_ULONG count = 0;
        if (token_state.function_list->C_FindObjects(token_state.session, search->handles,
                                                     search_batch_size, &count) != CKR_OK) {
            return -1;
        }
        if (count > search_batch_size) return -1;
        if (count == 0) return 0;
        search->count = count;
    }
    if (search->objects_seen == search_object_limit) return -1;
    ++search->objects_seen;
    *object = search->handles[search->position++];
    return 1;
}

// The attribute values of one certificate object, each zero-terminated.
struct CertificateAttributes {
    CK_ATTRIBUTE attributes[certificate_attribute_count] = {};
    CK_ULONG capacities[certificate_attribute_count] = {};
    std::unique_ptr<uint8_t[]> buffers[certificate_attribute_count];
};

bool read_certificate_attributes(CK_OBJECT_HANDLE object, CertificateAttributes* read) {
    CK_ATTRIBUTE* attributes = read->attributes;
    for (int i = 0; i < certificate_attribute_count; ++i) {
        attributes[i] = {certificate_attribute_types[i], nullptr, 0};
    }
    if (read_attributes(object, attributes, certificate_attribute_count) != CKR_OK) {
        return false;
    }
    for (int i = 0; i < certificate_attribute_count; ++i) {
        if (!sane_length(attributes[i].ulValueLen)) return false;
        read->capacities[i] = attributes[i].ulValueLen + 1;
        read->buffers[i] = zeroed_bytes(read->capacities[i]);
        if (!read->buffers[i]) return false;
        attributes[i].pValue = read->buffers[i].get();
        attributes[i].ulValueLen = read->capacities[i];
    }
    if (read_attributes(object, attributes, certificate_attribute_count) != CKR_OK) {
        return false;
    }
    // A value must leave its terminating zero in place; a module that reports more
    // than that cannot be trusted.
    for (int i = 0; i < certificate_attribute_count; ++i) {
        if (attributes[i].ulValueLen >= read->capacities[i]) return false;
    }
    return true;
}

std::unique_ptr<TokenCert> make_node(const CK_ATTRIBUTE& id, const CK_ATTRIBUTE& value,
                                     int32_t client_auth) {
    std::unique_ptr<TokenCert> node(new (std::nothrow) TokenCert);
    if (!node) return nullptr;
    node->id = copy_bytes(id.pValue, id.ulValueLen);
    node->der = copy_bytes(value.pValue, value.ulValueLen);
    if (!node->id || !node->der) return nullptr;
    node->id_length = static_cast<int32_t>(id.ulValueLen);
    node->der_length = static_cast<int32_t>(value.ulValueLen);
    node->client_auth = client_auth;
    return node;
}

// Adds one certificate object to the end of the list; false when the walk must stop.
bool add_certificate(CK_OBJECT_HANDLE object, std::unique_ptr<TokenCert>** tail) {
    CertificateAttributes read;
    if (!read_certificate_attributes(object, &read)) return false;
    const CK_ATTRIBUTE& value = read.attributes[value_attribute];
    const CK_ATTRIBUTE& id = read.attributes[id_attribute];
    CertRecord record;
    const int parsed = cert_parse(&record, static_cast<const uint8_t*>(value.pValue),
                                  static_cast<int32_t>(value.ulValueLen));
    const int32_t client_auth = record.purpose_client_auth ? 1 : 0;
    cert_release(&record);
    // One certificate the reader cannot take leaves the token without any.
    if (parsed != 0) {
        token_certs_discard();
        return false;
    }
    if (id.ulValueLen == 0) return true;
    std::unique_ptr<TokenCert> node = make_node(id, value, client_auth);
    if (!node) return true;
    **tail = std::move(node);
    *tail = &(**tail)->next;
    return true;
}

}  // namespace

void token_certs_discard() {
    // Unlinked one by one so a long list cannot exhaust the stack.
    while (token_state.certs) token_state.certs = std::move(token_state.certs->next);
}

void token_certs_load() {
    token_certs_discard();
    if (!token_state.function_list) return;
    find_class(CKO_CERTIFICATE);
    std::unique_ptr<TokenCert>* tail = &token_state.certs;
    ObjectSearch search;
    CK_OBJECT_HANDLE object = 0;
    while (next_object(&search, &object) == 1 && add_certificate(object, &tail)) {
    }
    token_state.function_list->C_FindObjectsFinal(token_state.session);
}

namespace {

// Whether the key's CKA_ID starts with `id`: 1 yes, 0 no, -1 the read failed.
int key_id_matches(CK_OBJECT_HANDLE key, const uint8_t* id, int32_t id_length, bool* stop) {
    CK_ATTRIBUTE attribute = {CKA_ID, nullptr, 0};
    if (read_attributes(key, &attribute, 1) != CKR_OK || !sane_length(attribute.ulValueLen)) {
        return -1;
    }
    const CK_ULONG capacity = attribute.ulValueLen;
    auto key_id = zeroed_bytes(capacity + 1);
    attribute.pValue = key_id.get();
    if (!key_id || read_attributes(key, &attribute, 1) != CKR_OK ||
        attribute.ulValueLen > capacity) {
        *stop = true;
        return -1;
    }
    return attribute.ulValueLen >= static_cast<CK_ULONG>(id_length) &&
           std::memcmp(key_id.get(), id, static_cast<size_t>(id_length)) == 0;
}

}  // namespace

CK_OBJECT_HANDLE token_find_key(const uint8_t* id, int32_t id_length) {
    if (!token_state.function_list || !id || id_length <= 0) {
        token_state.last_error = result_no_private_key;
        return 0;
    }
    if (find_class(CKO_PRIVATE_KEY) != CKR_OK) {
        token_state.last_error = result_token_search_failed;
        return 0;
    }
    // A key found after an unreadable one is a success and leaves no failure code.
    const int32_t code_before = token_state.last_error;
    CK_OBJECT_HANDLE found = 0;
    ObjectSearch search;
    for (bool stop = false; !stop && !found;) {
        CK_OBJECT_HANDLE key = 0;
        const int next = next_object(&search, &key);
        if (next != 1) {
            token_state.last_error = next == 0 ? result_no_private_key : result_token_search_failed;
            break;
        }
        const int matches = key_id_matches(key, id, id_length, &stop);
        if (matches < 0) token_state.last_error = result_token_search_failed;
        if (matches == 1) found = key;
    }
    token_state.function_list->C_FindObjectsFinal(token_state.session);
    if (found) token_state.last_error = code_before;
    return found;
}

CK_OBJECT_HANDLE token_key_for_kind(int kind) {
    const int32_t wanted = kind == token_kind_authentication ? 1 : 0;
    const TokenCert* cert = token_state.certs.get();
    while (cert && cert->client_auth != wanted) cert = cert->next.get();
    if (!cert) {
        token_state.last_error = result_no_certificate_value;
        return 0;
    }
    // The search has recorded why it found nothing: no key (-11) or a failed read (-13).
    return token_find_key(cert->id.get(), cert->id_length);
}
