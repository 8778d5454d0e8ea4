// Caller side of the boundary records: native texts.
#include "imaging/records.h"

#include "imaging/utf8.h"

namespace tovarel {

Unpack<CDisposableString>::Output
Unpack<CDisposableString>::unpack(const CDisposableString &record) {
  return record.text == nullptr ? std::string() : lossy_utf8(record.text);
}

} // namespace tovarel
