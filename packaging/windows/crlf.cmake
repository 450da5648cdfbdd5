# cmake -DIN=file -DOUT=file [-DHEADER=file] -P crlf.cmake: copies IN to
# OUT with CR LF line ends, after the text of HEADER when one is given.
file(READ "${IN}" text)
if(HEADER)
  file(READ "${HEADER}" header)
  string(PREPEND text "${header}")
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
