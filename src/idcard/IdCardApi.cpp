// The exported qkIDCard functions over the process-wide bridge.

#include <exception>

#include <qkreader.h>

#include "idcard/IdCardBridge.h"

using qk::idcard::IdCardBridge;
using qk::idcard::processIdCardBridge;

namespace {

// Nothing of C++ may reach a C caller: an allocation failure inside the
// bridge answers as a missing library would.
template <typename Body>
auto guardedBridge(Body&& body, decltype(body()) failure) -> decltype(body()) {
    // The bridge is fetched inside the body, so its construction on first use runs under this try
    // as well.
    try {
        return body();
    } catch (const std::exception&) {
        return failure;
    }
}

// Takes the getter as a pointer to member so that the text queries share one guard. The returned
// pointer leads into a string the bridge owns: callers must not free it, and must copy the text
// before repeating the same query or clearing the data.
const char* queryText(const char* (IdCardBridge::*query)()) {
    return guardedBridge([&] { return (processIdCardBridge().*query)(); },
                         static_cast<const char*>(nullptr));
}

}  // namespace

extern "C" {

int QK_CALL qkIDCardOpen(void) {
    return guardedBridge([] { return processIdCardBridge().open(); },
                         IdCardBridge::kLibraryMissing);
}

int QK_CALL qkIDCardClose(void) {
    return guardedBridge([] { return processIdCardBridge().close(); },
                         IdCardBridge::kLibraryMissing);
}

int QK_CALL qkIDCardRead(void) {
    return guardedBridge([] { return processIdCardBridge().read(); },
                         IdCardBridge::kLibraryMissing);
}

const char* QK_CALL qkIDCardQueryName(void) {
    return queryText(&IdCardBridge::name);
}
const char* QK_CALL qkIDCardQuerySex(void) {
    return queryText(&IdCardBridge::sex);
}
const char* QK_CALL qkIDCardQueryNation(void) {
    return queryText(&IdCardBridge::nation);
}
const char* QK_CALL qkIDCardQueryBirth(void) {
    return queryText(&IdCardBridge::birth);
}
const char* QK_CALL qkIDCardQueryAddress(void) {
    return queryText(&IdCardBridge::address);
}
const char* QK_CALL qkIDCardQueryNumber(void) {
    return queryText(&IdCardBridge::number);
}
const char* QK_CALL qkIDCardQueryDepartment(void) {
    return queryText(&IdCardBridge::department);
}
// Despite the name, this gives the whole validity period, start and end, not the last day alone.
const char* QK_CALL qkIDCardQueryExpireDay(void) {
    return queryText(&IdCardBridge::validity);
}

// Answers 1 for a copied photo and 0 otherwise; an exception also answers 0, so callers cannot
// tell a failed copy from a missing record or a null path.
int QK_CALL qkIDCardQueryPhotoFile(const char* file) {
    return guardedBridge([&] { return processIdCardBridge().copyPhoto(file); }, 0);
}

int QK_CALL qkIDCardClearData(void) {
    return processIdCardBridge().clear();
}

const char* QK_CALL qkIDCardGetErrorText(void) {
    return queryText(&IdCardBridge::errorText);
}

}  // extern "C"
