# SPDX-License-Identifier: GPL-3.0-or-later
# One interface target carries the language level, warnings and Qt defines;
# every target of the project links it, so they can never drift apart.
add_library(tavilor_options INTERFACE)
add_library(tavilor::options ALIAS tavilor_options)

# Set as variables, not only as a compile feature: with the compiler's own
# default already at gnu++17 the feature alone adds no -std= flag, and then
# compile_commands.json leaves clang-tidy on clang's older default.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_features(tavilor_options INTERFACE cxx_std_17)

target_compile_options(tavilor_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(TAVILOR_WERROR)
  target_compile_options(tavilor_options INTERFACE -Werror)
endif()

target_compile_definitions(tavilor_options INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_CAST_FROM_BYTEARRAY
  QT_USE_QSTRINGBUILDER
  QT_NO_FOREACH
  QT_STRICT_ITERATORS
  QT_DISABLE_DEPRECATED_BEFORE=0x060400)

if(TAVILOR_SANITIZE)
  target_compile_options(tavilor_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(tavilor_options INTERFACE -fsanitize=address,undefined)
endif()
