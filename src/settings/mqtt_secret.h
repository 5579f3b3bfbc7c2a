// The message broker's password (mqtt/mqtt.h): kept apart from the settings file, which
// the share can read, in a file of root's alone. Set from the web pages and from the
// broker's drop file; read by the client when it connects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace settings {

// ---- records ---------------------------------------------------------------

constexpr const char* MQTT_SECRET_PATH = "/etc/ovos/mqtt.secret"; // mode 0600
constexpr size_t MQTT_PASSWORD_SIZE = 129;

// ---- operations --------------------------------------------------------------

// Stores word (at most MQTT_PASSWORD_SIZE - 1 bytes, none a blank or a control byte; ""
// removes the file). 0, or -1 when it is no such word or cannot be written.
int mqtt_secret_set(std::string_view word);
// The stored password into out ("" when none): 0, or -1 when out is too small.
int mqtt_secret_get(char* out, size_t size);
// Counts the changes made through mqtt_secret_set, so that a reader knows to read again.
uint32_t mqtt_secret_changes();

} // namespace settings
