/*
 * Builds one licence text from three sections compiled into the program and two licence files
 * stored as Qt resources. LicenceText registers the resource first. It then appends, in a fixed
 * order, the program notice, the LAME section, the LGPL 2.1 and LGPL 2 texts, and the list of
 * libraries the program is built with. Every section after the notice comes under a heading that
 * Frame draws between two rules of '=', and LicenceFile reads each resource into text that ends in
 * a newline.
 */
#include "ui/dialogs/LicenceText.h"

#include <QFile>

// Outside any namespace: the resource initialiser must be declared at global scope.
static void InitLicenceResources()
{
    // Registers the resource collection named licenses so that paths under :/licenses/ can be
    // opened; LicenceText calls this before reading them.
    Q_INIT_RESOURCE(licenses);
}

namespace {

// VT_VERSION sits between two raw string literals and is joined to them at compile time, so it
// must expand to a string literal. The notice ends with an empty line, which separates it from the
// first framed heading.
const char* const ProgramNotice = R"(Vellumtrack )" VT_VERSION R"(
Re-encodes MP3 files to VBR / ABR (LAME)
Copyright (C) 2026 the Vellumtrack developers

Vellumtrack is free software: you can redistribute it and/or modify it
under the terms of the GNU General Public License as published by the
Free Software Foundation, either version 3 of the License, or (at your
option) any later version. Its full text comes with the program:
/usr/share/doc/vellumtrack/COPYING when installed on Linux, and
licenses\GPL-3.txt in the Windows download.

Vellumtrack is distributed in the hope that it will be useful, but
WITHOUT ANY WARRANTY; without even the implied warranty of
MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE. See the GNU General
Public License for more details. Keep a copy of your music before you
let any tool rewrite it.


LICENCES OF CODE FROM OTHERS

Vellumtrack is built with the GNU C++ compiler and the Qt 6 toolkit,
reads and writes its files with the JSON library simdjson, and uses the
LAME library described below.

)";

// As a raw literal, its lines go out exactly as written; it ends with an empty line, so the next
// heading follows after a gap.
const char* const LameSection =
    R"(Vellumtrack uses LAME (libmp3lame) to decode and encode MP3 files.

LAME is not part of Vellumtrack. It is loaded at run time from a
separate library file (libmp3lame.so.0 on Linux, libmp3lame-0.dll beside
the program on Windows, or the file named in Settings), so it can be
replaced with another build of LAME without changing Vellumtrack. Vellumtrack contains no LAME code: it includes LAME's
public header only for the declarations of the functions it calls.

LAME is free software; you can redistribute it and/or modify it under
the terms of the GNU Library General Public License as published by the
Free Software Foundation; either version 2 of the License, or (at your
option) any later version. Some of its files are under the GNU Lesser
General Public License, version 2.1 or (at your option) any later
version. The full texts of both licences follow in the next two
sections.

LAME is copyright (C) 1998-2008 by its authors:
    Michael Cheng, Mark Taylor, Albert L. Faber, Takehiro Tominaga,
    The LAME Project, Alexander Leidinger, Elecard Ltd.,
    Gabriel Bouvigne, Marie Orlova, Peter Gubanov, Vitaly Ivanov,
    Robert Hegemann, Don Melton, Frank Klemm, Naoki Shibata,
    John Dahlstrom, Jonathan Dee, Ralf Kempkens, Per Bolmstedt, Olcios,
    David Robinson, Glen Sawyer, Steve Lhomme, Milan Cutka,
    and the other contributors to LAME.

LAME is distributed in the hope that it will be useful, but WITHOUT ANY
WARRANTY; without even the implied warranty of MERCHANTABILITY or
FITNESS FOR A PARTICULAR PURPOSE. See the GNU Library General Public
License for more details.

LAME's source code is published by the LAME project at
    https://lame.sourceforge.io/

On Linux, Vellumtrack brings no LAME build of its own: it uses the LAME
3.100 library of the system, as the distribution builds it from LAME's
published source (on Debian: the package libmp3lame0, built from the
source package "lame"; "apt-get source lame" fetches that source with
the distribution's changes).

The Windows download of Vellumtrack carries libmp3lame-0.dll beside the
program. That file is LAME 3.100, unchanged, as Debian 12 publishes it
in its source package "lame" (version 3.100-6, LAME's release with
Debian's patches), compiled for 64-bit Windows with Debian's mingw-w64
cross-compiler (configure --host=x86_64-w64-mingw32 --disable-frontend)
by the build scripts of Vellumtrack. "apt-get source lame=3.100-6"
fetches that source on Debian 12. Any other build of LAME 3.100 can take
its place.

The About box and the Settings dialog show which library file is in use
and its version.

Using the MP3 format may need patent licences in some countries. Whether
it does where you live is for you to find out.

)";

// This is the last section, and its single final newline also ends the whole text.
const char* const BuiltWithSection =
    R"(Vellumtrack is built with these libraries; each keeps its own licence.

Qt 6 (the Qt Core, Gui and Widgets libraries)
    Licence: the GNU Lesser General Public License, version 3 (LGPL 3),
    which adds permissions to the GNU General Public License, version 3.
    Vellumtrack links Qt dynamically: the Qt libraries are separate
    files that can be replaced with another compatible build.
    Source code: https://code.qt.io/ and https://download.qt.io/
    Licence texts: https://www.gnu.org/licenses/lgpl-3.0.html and
    https://www.gnu.org/licenses/gpl-3.0.html (on Debian also in
    /usr/share/common-licenses/LGPL-3 and
    /usr/share/common-licenses/GPL-3).
    The Windows download carries Qt 6.4.2 as Debian 12 publishes it in
    its source package "qt6-base" (6.4.2+dfsg-10), compiled with
    mingw-w64; the build script of Vellumtrack that makes it is in the
    source of Vellumtrack.

The C++ run-time library (the GNU C++ library libstdc++ and libgcc)
    Licence: the GNU General Public License, version 3, with the GCC
    Runtime Library Exception, version 3.1, which permits linking these
    libraries, statically or dynamically, into programs under any
    licence.
    Source code: https://gcc.gnu.org/
    On Windows also the thread library of mingw-w64 (libwinpthread),
    under the MIT licence: https://www.mingw-w64.org/

simdjson (reading the configuration and cache files)
    Copyright the simdjson authors.
    Licence: the Apache License, version 2.0.
    Source code: https://github.com/simdjson/simdjson
    Licence text: https://www.apache.org/licenses/LICENSE-2.0 (on Debian
    also in /usr/share/common-licenses/Apache-2.0).
)";

// Builds a heading: a line of LicenceFrameWidth '=' signs, the title, the same line again and one
// empty line. For a 10-character title, that is 54+1, 10+1 and 54+1 characters plus a final
// newline; a title longer than the rule is not cut.
QString Frame(const char* title)
{
    const QString rule = QString(LicenceFrameWidth, QLatin1Char('=')) + QLatin1Char('\n');
    return rule + QString::fromLatin1(title) + QLatin1Char('\n') + rule + QLatin1Char('\n');
}

QString LicenceFile(const char* resource)
{
    QFile file(QString::fromLatin1(resource));
    // A resource that cannot be opened gives an empty text, so its heading is followed only by the
    // newline that LicenceText adds.
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    // The page breaks of the printed licences mean nothing in a text box: they become empty lines.
    QString text = QString::fromUtf8(file.readAll()).remove(QLatin1Char('\f'));
    // With a final newline guaranteed, the newline LicenceText adds after each file always leaves
    // exactly one empty line before the next heading; an empty file becomes a single newline.
    if (!text.endsWith(QLatin1Char('\n'))) {
        text += QLatin1Char('\n');
    }
    return text;
}

} // namespace

QString LicenceText()
{
    // This runs on every call, before the two resource files are read.
    InitLicenceResources();
    QString text = QString::fromUtf8(ProgramNotice);
    text += Frame("LAME - the MP3 encoding and decoding library");
    text += QString::fromUtf8(LameSection);
    text += Frame("GNU Lesser General Public License, version 2.1");
    text += LicenceFile(":/licenses/LGPL-2.1") + QLatin1Char('\n');
    text += Frame("GNU Library General Public License, version 2");
    text += LicenceFile(":/licenses/LGPL-2") + QLatin1Char('\n');
    text += Frame("Libraries Vellumtrack is built with");
    text += QString::fromUtf8(BuiltWithSection);
    return text;
}
