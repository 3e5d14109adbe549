# Sourced by the scripts that fetch Debian source packages. private_apt DIR sets up a private apt
# state under DIR: package lists and cache of its own, and a copy of the machine's Debian sources
# with source packages enabled, so the machine's own sources and lists stay as they are. It sets
# apt_opts, the options that make apt-get and apt-cache use that state, and fetches its lists.
private_apt() {
    local aptdir="$1"
    mkdir -p "$aptdir/lists/partial" "$aptdir/cache/archives/partial"
    local sources="$aptdir/debian-src.sources"
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed -E 's/^Types:.*$/Types: deb deb-src/' /etc/apt/sources.list.d/debian.sources >"$sources"
    else
        sources="$aptdir/debian-src.list"
        sed -nE 's/^deb (.*)$/deb \1\ndeb-src \1/p' /etc/apt/sources.list >"$sources"
    fi
    apt_opts=(-o "Dir::Etc::sourcelist=$sources" -o Dir::Etc::sourceparts=/nonexistent
              -o "Dir::State::Lists=$aptdir/lists" -o "Dir::Cache=$aptdir/cache"
              -o APT::Sandbox::User=root -q)
    apt-get "${apt_opts[@]}" update >/dev/null
}
