# Writes the time of this build into a small source file; run by the build on every invocation,
# so the About box tells when the program was built, not when the build folder was configured.
string(TIMESTAMP stamp "%Y/%m/%d, %H:%M:%S")
set(text "// Generated at build time.\nconst char* BuildStampText()\n{\n    return \"${stamp}\";\n}\n")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
