# SPDX-License-Identifier: MIT
# Writes out_file, the RPM package's %changelog, from the Debian changelog
# debian_changelog: each entry's trailer line gives its date, name and
# address, its first line the version (with the package's release), and its
# items "  * text" (continued on "    " lines) become "- text" ("  " lines).
function(pwrecord_rpm_changelog debian_changelog release out_file)
  file(STRINGS "${debian_changelog}" lines)
  set(changelog "")
  set(items "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^pwrecord \\(([^)]+)\\) ")
      set(version "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  \\* (.*)")
      string(APPEND items "- ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^    (.*)")
      string(APPEND items "  ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^ -- (.+)  ([A-Z][a-z][a-z]), ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
      # " -- Name <address>  Fri, 18 Dec 2026 12:00:00 +0000" gives
      # "* Fri Dec 18 2026 Name <address> - VERSION-RELEASE".
      set(who "${CMAKE_MATCH_1}")
      set(date "${CMAKE_MATCH_2} ${CMAKE_MATCH_4} ${CMAKE_MATCH_3} ${CMAKE_MATCH_5}")
      if(changelog)
        string(APPEND changelog "\n")
      endif()
      string(APPEND changelog "* ${date} ${who} - ${version}-${release}\n${items}")
      set(items "")
    elseif(NOT line STREQUAL "")
      message(FATAL_ERROR "${debian_changelog}: a line of no known form: \"${line}\"")
    endif()
  endforeach()
  if(items OR NOT changelog)
    message(FATAL_ERROR "${debian_changelog}: an entry without its trailer line")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${debian_changelog}")
  file(CONFIGURE OUTPUT "${out_file}" CONTENT "${changelog}" @ONLY)
endfunction()
