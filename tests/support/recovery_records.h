// The records of the recovery file PIL.K as the tests expect them: the
// header written before each saved text, for each kind of memory, and a
// file split back into its records.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace pilk_test {

inline const std::string kRecordOpen = "\x0A\x0D\x0A\x0D   *** PILK V3.2 (";
inline const std::string kRecordClose = " h)  ***   \x0A\x0D\x0A\x0D";

// The header of a record with the given fields between its brackets.
inline std::string RecordHeader(const std::string& fields) { return kRecordOpen + fields + kRecordClose; }

// A text from conventional memory, its top at segment:offset ("0010:8EFB").
inline std::string RamHeader(const std::string& segOff) { return RecordHeader("RAM address: " + segOff); }

// A text from an XMS block, its top at the linear address (7 hex digits).
inline std::string XmsHeader(const std::string& handle, const std::string& address) {
  return RecordHeader("XMS Handle: " + handle + " h,  Address: " + address);
}

// A text from an EMS handle, its top at the logical page and offset.
inline std::string EmsHeader(const std::string& handle, const std::string& page, const std::string& offset) {
  return RecordHeader("EMS Handle: " + handle + " h,  Page: " + page + " h,  Offset: " + offset);
}

struct Record {
  std::string Fields;  // the header between "(" and " h)"
  std::string Body;
};

// Splits PIL.K into its records.
inline std::vector<Record> Records(const std::string& file) {
  std::vector<Record> records;
  std::size_t at = 0;
  while (at < file.size()) {
    EXPECT_EQ(file.compare(at, kRecordOpen.size(), kRecordOpen), 0) << "a record begins at " << at;
    std::size_t fieldsEnd = file.find(kRecordClose, at);
    if (fieldsEnd == std::string::npos) break;
    std::size_t bodyStart = fieldsEnd + kRecordClose.size();
    std::size_t next = file.find(kRecordOpen, bodyStart);
    if (next == std::string::npos) next = file.size();
    records.push_back({file.substr(at + kRecordOpen.size(), fieldsEnd - at - kRecordOpen.size()),
                       file.substr(bodyStart, next - bodyStart)});
    at = next;
  }
  return records;
}

}  // namespace pilk_test
