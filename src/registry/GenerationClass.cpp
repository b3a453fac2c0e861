#include "registry/GenerationClass.h"

#include <typeinfo>

namespace qk {
namespace reader {

ReaderDP* exactDp(Reader& reader) {
    return typeid(reader) == typeid(ReaderDP) ? static_cast<ReaderDP*>(&reader) : nullptr;
}

}  // namespace reader
}  // namespace qk
