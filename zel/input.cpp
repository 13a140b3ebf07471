/*
 * Binds both field types to parse_number, whose verdict and reason reach Input::set_value()
 * unchanged.
 */
#include "zel/input.hpp"

#include "config/number.hpp"

namespace zel {

bool read_field_text(const char* text, double& value, std::string& why) {
    return parse_number(text, value, why);
}

bool read_field_text(const char* text, int& value, std::string& why) {
    return parse_number(text, value, why);
}

}  // namespace zel
