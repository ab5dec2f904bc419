# The precompiled headers (PAVLUNE_PRECOMPILED_HEADERS): the large third-party headers nearly every
# source reads (Qt, QCoro, the JSON library) are parsed once per build instead of once per source.
# Two targets own a compiled header, one for the program's sources and one with the test framework
# for the tests, and every other target reuses one of them.
#
# Why they are off by default: a cold compile of every 24th source (26 sources, -j2) took 586 CPU
# seconds without them and 804 with them (user 508 -> 573, system 78 -> 231). Parsing is about a
# tenth of a source's compile here; template instantiation and code generation are the rest, and
# each source maps the 270-310 MB compiled header (debug information included) back in, which costs
# about what the parsing saved. A header of only QtCore, QCoro's task and the JSON library (190 MB)
# saved 2% on six heavy sources. Worth measuring again with another compiler or without -g.
#
# gcc takes a compiled header only into a source whose options shape it alike (all of ours are
# built with -fPIC, the same optimisation, standard and sanitizers) and on whose command line every
# macro of the header's own command line is defined the same way. So the owners define only what
# every user defines too (QtCore's macros, GoogleTest's for the tests) and see the other packages'
# headers by their folders alone, without the macros that linking the packages would add.

set(PAVLUNE_PCH_HEADERS
  <algorithm> <chrono> <functional> <map> <memory> <optional> <stdexcept> <string> <utility> <vector>
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QElapsedTimer> <QFile> <QFileInfo> <QHash>
  <QList> <QMetaType> <QObject> <QPointer> <QProcess> <QRegularExpression> <QSet> <QSettings>
  <QString> <QStringList> <QTimer> <QUrl> <QVariant> <QVariantList> <QVariantMap>
  <QColor> <QGuiApplication> <QImage>
  <QNetworkAccessManager> <QNetworkReply> <QNetworkRequest>
  <QQmlContext> <QQmlEngine> <QtQml/qqmlregistration.h>
  <QQuickItem> <QQuickWindow>
  <qcoro/qcorotask.h> <qcoro/qcorosignal.h> <qcoro/qcorotimer.h> <qcoro/qcorofuture.h>
  <qcoro/qcoronetworkreply.h>
  <nlohmann/json.hpp>)

# pavlune_pch_owner(<target> <headers>... [LINK <targets>...])
function(pavlune_pch_owner target)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  add_library(${target} OBJECT ${PROJECT_SOURCE_DIR}/cmake/precompiled.cpp)
  target_link_libraries(${target} PRIVATE Qt6::Core nlohmann_json::nlohmann_json ${ARG_LINK})
  foreach(package Qt6::Gui Qt6::OpenGL Qt6::Network Qt6::Qml Qt6::QmlIntegration Qt6::QmlModels
      Qt6::Quick QCoro6::Core QCoro6::Network)
    target_include_directories(${target} SYSTEM PRIVATE
      $<TARGET_PROPERTY:${package},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_precompile_headers(${target} PRIVATE ${ARG_UNPARSED_ARGUMENTS})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
endfunction()

if(PAVLUNE_PRECOMPILED_HEADERS)
  pavlune_pch_owner(pavlune_pch ${PAVLUNE_PCH_HEADERS})
endif()

# pavlune_use_pch(<target> [TESTS]): the target's sources start from the shared compiled header;
# TESTS: from the one with GoogleTest.
function(pavlune_use_pch target)
  cmake_parse_arguments(ARG "TESTS" "" "" ${ARGN})
  if(NOT PAVLUNE_PRECOMPILED_HEADERS)
    return()
  endif()
  if(ARG_TESTS)
    if(NOT TARGET pavlune_test_pch)
      pavlune_pch_owner(pavlune_test_pch ${PAVLUNE_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>
        LINK GTest::gtest GTest::gmock)
    endif()
    target_precompile_headers(${target} REUSE_FROM pavlune_test_pch)
  else()
    target_precompile_headers(${target} REUSE_FROM pavlune_pch)
  endif()
endfunction()
