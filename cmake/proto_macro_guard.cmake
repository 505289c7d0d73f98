# Guards a generated message header against the macros that the Windows system headers define
# under the names of ordinary identifiers: an enum value IGNORE would otherwise read as winbase.h's
# `0` in any source that includes <windows.h> first, as gRPC's, OpenSSL's and curl's headers do on
# Windows. protobuf's own guard (port_def.inc) covers these names for MSVC only, not for mingw.
# Each name of the list that the header uses is saved and undefined where the header's
# declarations begin and restored where they end, as port_def.inc and port_undef.inc do for MSVC.
# A header that uses none of them is left as protoc wrote it.
#
#   cmake -DHEADER=<name>.pb.h -P proto_macro_guard.cmake

set(names
  # protobuf's MSVC list (port_def.inc), less min and max, which NOMINMAX keeps away
  CREATE_NEW DELETE DOUBLE_CLICK ERROR ERROR_BUSY ERROR_INSTALL_FAILED ERROR_NOT_FOUND GetClassName
  GetMessage GetObject IGNORE IN INPUT_KEYBOARD NO_ERROR OUT OPTIONAL NEAR NO_DATA REASON_UNKNOWN
  SERVICE_DISABLED SEVERITY_ERROR STATUS_PENDING STRICT
  # further macros of mingw's Windows and C library headers that make likely identifiers
  ABSOLUTE RELATIVE TRUE FALSE CONST VOID INFINITE PURE CALLBACK DOMAIN OVERFLOW UNDERFLOW FAR far
  near interface CreateFile DeleteFile SendMessage Yield ReportEvent ReadEventLog)

file(READ ${HEADER} text)
set(open "#include <google/protobuf/port_def.inc>\n#define PROTOBUF_INTERNAL_EXPORT_")
set(close "#include <google/protobuf/port_undef.inc>\n#endif  // GOOGLE_PROTOBUF_INCLUDED_")
string(FIND "${text}" "${open}" at_open)
string(FIND "${text}" "${close}" at_close REVERSE)
if(at_open EQUAL -1 OR at_close EQUAL -1)
  message(FATAL_ERROR "proto_macro_guard: ${HEADER} does not have the layout of a generated message header")
endif()

set(save "")
set(restore "")
foreach(name IN LISTS names)
  if(text MATCHES "[^A-Za-z0-9_]${name}[^A-Za-z0-9_]")
    string(APPEND save "#pragma push_macro(\"${name}\")\n#undef ${name}\n")
    string(APPEND restore "#pragma pop_macro(\"${name}\")\n")
  endif()
endforeach()
if(save STREQUAL "")
  return()
endif()

# Saved after port_def.inc's own definitions begin, restored before port_undef.inc ends them.
string(LENGTH "#include <google/protobuf/port_def.inc>\n" open_length)
math(EXPR body_begin "${at_open} + ${open_length}")
string(SUBSTRING "${text}" 0 ${body_begin} head)
math(EXPR body_length "${at_close} - ${body_begin}")
string(SUBSTRING "${text}" ${body_begin} ${body_length} body)
string(SUBSTRING "${text}" ${at_close} -1 tail)
file(WRITE ${HEADER} "${head}${save}${body}${restore}${tail}")
