// Camera and server addresses as they may be shown: the password of an
// address such as "rtsp://user:password@host/path" is replaced by "***".
#pragma once

#include <string>

namespace qmr {

// "scheme://user:password@host..." becomes "scheme://user:***@host...". The
// user part ends at the last "@" before the first "/" or "?" after "://"
// (a password may hold "@", ":" or "#"). An address without a password
// ("user@host", or none at all) and text without "://" come back unchanged.
std::string MaskCredentials(const std::string& url);

}  // namespace qmr
