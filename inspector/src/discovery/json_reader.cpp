#include "discovery/json_reader.hpp"

namespace brimly::json {

const Value* Value::member(std::string_view name) const noexcept {
    const Object* object = as_object();
    if (object == nullptr) return nullptr;
    for (const auto& [key, value] : *object) {
        if (key == name) return &value;
    }
    return nullptr;
}

Result<Value> parse(std::string_view) { return fail("json reader not written yet"); }

}  // namespace brimly::json
