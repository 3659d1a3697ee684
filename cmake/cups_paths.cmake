# SPDX-License-Identifier: Apache-2.0
# Where CUPS looks for backends, filters and queue descriptions: MORV_CUPS_SERVERBIN and
# MORV_CUPS_DATADIR, from `cups-config --serverbin` / `--datadir` unless given explicitly, and
# MORV_PPD_DIR, our folder in /usr/share/ppd (Debian's place for a driver's descriptions, which
# cups-driverd lists as lsb/usr/...).
# Included by the install rules and by the tests that check them.
find_program(MORV_CUPS_CONFIG cups-config)
set(_morv_default_serverbin /usr/lib/cups)
set(_morv_default_datadir /usr/share/cups)
if(MORV_CUPS_CONFIG)
  execute_process(COMMAND ${MORV_CUPS_CONFIG} --serverbin OUTPUT_VARIABLE _morv_serverbin
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _morv_rc)
  if(_morv_rc EQUAL 0 AND _morv_serverbin)
    set(_morv_default_serverbin ${_morv_serverbin})
  endif()
  execute_process(COMMAND ${MORV_CUPS_CONFIG} --datadir OUTPUT_VARIABLE _morv_datadir
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _morv_rc)
  if(_morv_rc EQUAL 0 AND _morv_datadir)
    set(_morv_default_datadir ${_morv_datadir})
  endif()
endif()
# MORV_CUPS_SERVERBIN may already be a cache entry with CUPS's usual default; cups-config's answer
# wins over that default, an explicit -DMORV_CUPS_SERVERBIN=... wins over both.
if(NOT MORV_CUPS_SERVERBIN OR MORV_CUPS_SERVERBIN STREQUAL "/usr/lib/cups")
  set(MORV_CUPS_SERVERBIN ${_morv_default_serverbin})
endif()
set(MORV_CUPS_DATADIR ${_morv_default_datadir} CACHE PATH "CUPS DataDir (cups-config --datadir)")

set(MORV_PPD_DIR /usr/share/ppd/morv CACHE PATH "Where the queue descriptions are installed")
