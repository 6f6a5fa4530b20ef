# Turns the zone list (IANA name TAB POSIX rule, one zone a line, in table
# order) and the compiled TZif file of each zone into one C++ source, so the
# binary carries its own time-zone database and needs no zoneinfo on the device.
#
# cmake -DZONE_LIST=... -DTZDIR=... -DOUTPUT=... -P embed_tzdata.cmake

file(STRINGS "${ZONE_LIST}" _lines)
set(_blobs "")
set(_entries "")
set(_index 0)
foreach(_line IN LISTS _lines)
  string(REPLACE "\t" ";" _fields "${_line}")
  list(GET _fields 0 _name)
  list(GET _fields 1 _posix)
  set(_file "${TZDIR}/${_name}")
  if(NOT EXISTS "${_file}")
    message(FATAL_ERROR "BUG: invalid IANA timezone '${_name}': no TZif file at ${_file}")
  endif()
  file(READ "${_file}" _hex HEX)
  string(LENGTH "${_hex}" _hex_len)
  math(EXPR _size "${_hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(APPEND _blobs "const unsigned char kZone${_index}[] = {${_bytes}};\n")
  string(APPEND _entries "    {\"${_name}\", \"${_posix}\", kZone${_index}, ${_size}},\n")
  math(EXPR _index "${_index} + 1")
endforeach()

set(_content "// Generated at build time from the zone list and the system's TZif files.
#include \"embedded_zones.hpp\"

namespace dalk::time::detail {
namespace {
${_blobs}}  // namespace

const EmbeddedZone kEmbeddedZones[] = {
${_entries}};
const std::size_t kEmbeddedZoneCount = ${_index};

}  // namespace dalk::time::detail
")
file(WRITE "${OUTPUT}.tmp" "${_content}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
