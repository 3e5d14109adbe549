# Windows resources of the programs: the version resource, which the About box reads, and the
# program's icon, made from the project's SVG icon at the sizes Windows asks for.

# The .ico, built once per build folder: PNGs rendered from the SVG at each size, the largest kept
# PNG-compressed inside the .ico as Windows expects for 256 px.
function(vt_windows_icon out)
    set(ico "${PROJECT_BINARY_DIR}/vellumtrack.ico")
    if(NOT TARGET vt_windows_icon)
        find_program(VT_RSVG_CONVERT rsvg-convert REQUIRED)
        find_program(VT_ICOTOOL icotool REQUIRED)
        set(svg "${PROJECT_SOURCE_DIR}/data/vellumtrack.svg")
        set(dir "${PROJECT_BINARY_DIR}/icon")
        set(pngs)
        set(commands)
        foreach(size IN ITEMS 16 20 24 32 40 48 64 256)
            set(png "${dir}/vellumtrack-${size}.png")
            list(APPEND commands COMMAND ${VT_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${svg})
            if(size EQUAL 256)
                list(APPEND pngs -r ${png})
            else()
                list(APPEND pngs ${png})
            endif()
        endforeach()
        add_custom_command(OUTPUT ${ico}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
            ${commands}
            COMMAND ${VT_ICOTOOL} -c -o ${ico} ${pngs}
            DEPENDS ${svg}
            COMMENT "Making the Windows icon from vellumtrack.svg")
        add_custom_target(vt_windows_icon DEPENDS ${ico})
    endif()
    set(${out} ${ico} PARENT_SCOPE)
endfunction()

# Gives target a version resource with the project's version, and with ICON the program's icon.
function(vt_windows_resources target description)
    cmake_parse_arguments(arg "ICON" "" "" ${ARGN})
    set(VT_RC_NAME ${target})
    set(VT_RC_DESCRIPTION "${description}")
    set(VT_RC_ICON "")
    if(arg_ICON)
        vt_windows_icon(ico)
        # Qt gives its windows the icon named IDI_ICON1; Explorer shows the first icon group.
        set(VT_RC_ICON "IDI_ICON1 ICON \"${ico}\"")
    endif()
    set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/VersionResource.rc.in" ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    if(arg_ICON)
        add_dependencies(${target} vt_windows_icon)
        set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${ico})
    endif()
endfunction()
