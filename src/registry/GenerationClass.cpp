#include "registry/GenerationClass.h"

#include <typeinfo>

namespace qk {
namespace registry {

reader::ReaderDP* exactDp(reader::Reader& reader) {
    return typeid(reader) == typeid(reader::ReaderDP) ? static_cast<reader::ReaderDP*>(&reader)
                                                      : nullptr;
}

}  // namespace registry
}  // namespace qk
