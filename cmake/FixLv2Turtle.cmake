# Rewrites the Turtle that JUCE's LV2 helper generates so that lv2_validate accepts it. Every
# URI, port and parameter stays as generated: saved sessions and presets name them. Each edit
# fails the build when the text it expects is gone (another JUCE writes other Turtle), and is
# a no-op on files it has already fixed.
#
#   cmake -DBUNDLE=<Lumivox.lv2> -P FixLv2Turtle.cmake
string(ASCII 9 tab)

# fix_turtle(FILE FROM TO): replaces FROM (a regular expression) with TO in FILE. DONE is a
# regular expression that matches once the edit is made.
function(fix_turtle file from to done)
    file(READ "${BUNDLE}/${file}" text)
    if(text MATCHES "${from}")
        string(REGEX REPLACE "${from}" "${to}" text "${text}")
        file(WRITE "${BUNDLE}/${file}" "${text}")
    elseif(NOT text MATCHES "${done}")
        message(FATAL_ERROR "${file}: the generated Turtle no longer holds '${from}'")
    endif()
endfunction()

# Port properties on parameters (they belong to ports; hosts read a parameter's kind from its
# range and scale points).
fix_turtle(dsp.ttl "\n${tab}lv2:portProperty lv2:enumeration( , lv2:toggled)? ;" ""
           "\n${tab}a lv2:Parameter ;")

# doap:maintainer and doap:release describe a doap:Project: say that the plug-in is one.
fix_turtle(dsp.ttl "\n${tab}a lv2:Plugin ;\n" "\n${tab}a lv2:Plugin , doap:Project ;\n"
           "\n${tab}a lv2:Plugin , doap:Project ;\n")

# ui:noUserResize is a feature, not extension data; opts:interface is extension data, not a
# feature (both stay listed where they belong).
fix_turtle(ui.ttl "\n${tab}${tab}ui:noUserResize ,\n${tab}${tab}ui:resize ;" "\n${tab}${tab}ui:resize ;"
           "lv2:extensionData[^;]*ui:resize ;")
fix_turtle(ui.ttl "\n${tab}${tab}opts:interface ,\n${tab}${tab}opts:options ;" "\n${tab}${tab}opts:options ;"
           "lv2:optionalFeature[^;]*opts:options ;")

# The factory preset stores a program number under a property nothing defines.
set(program_definition "
<urn:quillfen:lumivox:Program>
${tab}a <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property> ;
${tab}rdfs:label \"Program\" ;
${tab}rdfs:comment \"The index of a factory program.\" .
")
file(READ "${BUNDLE}/manifest.ttl" manifest)
if(NOT manifest MATCHES "<urn:quillfen:lumivox:Program>\n")
    if(NOT manifest MATCHES "<urn:quillfen:lumivox:Program> \"")
        message(FATAL_ERROR "manifest.ttl: the generated Turtle no longer holds the program preset")
    endif()
    file(APPEND "${BUNDLE}/manifest.ttl" "${program_definition}")
endif()
