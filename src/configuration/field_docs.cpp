// Reading one member of a record's JSON form.
#include "configuration/field_docs.hpp"

namespace quib::configuration {

Json field_value(const Json& form, std::string_view key) {
    if (!form.is_object()) return Json(nullptr);
    const auto& members = form.get_ref<const Json::object_t&>();
    const auto found = members.find(key);
    if (found == members.end()) return Json(nullptr);
    return found->second;
}

}  // namespace quib::configuration
