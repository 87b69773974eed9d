# shellcheck shell=bash
# What the project's scripts have in common. Sourced, never run:
#
#     . "$(dirname "$0")/lib.sh"            (from scripts/; adjust the path elsewhere)
#
# Sets tovik_top, the top folder of the source tree, and defines:
#
#   need_packages PACKAGE...      apt-get install of those not installed yet
#   host_apt ARGUMENT...          apt-get on this machine, one of ours at a time
#   copy_source DEST              the source tree, without build output, into DEST
#   make_sample_board DEST PHOTO  the sample eMMC board with PHOTO as its photograph
#   stage NAME [COMMAND...]       times the script's stages; stage_report prints them
#   check NAME COMMAND...         one named check, reported; failures counted
#   in_root [OPTIONS] ROOT SCRIPT runs SCRIPT chrooted into a Debian root
#   debian_suite                  this machine's Debian release: bookworm, trixie
#   release_fact SUITE FIELD      one fact of dist/releases: ImageMagick, font
#   project_packages SUITE ROLE.. the Debian packages the project needs there
#   cached_root PATH ...          a Debian root made once, remade when what
#                                 it is made from changes
#   make_debian_root, make_arm64_root, lean_root_options,
#   enable_arm64_binfmt, lock_cache
#
# Nothing here changes the shell's options; the scripts run with
# "set -euo pipefail" and the functions are written for it.

tovik_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The photographs that only the library's reading of them decides, not the
# program's build: the largest and the hostile ones (tests/board/
# photograph_test.cpp), which cost the most. The suite runs them natively,
# on Debian 12 and 13; under emulation and under the sanitizers, which find
# what the program's own code does wrong, they add only minutes.
native_only_tests='Photos/.*/(UltraHd|Ultrawide|SuperUltrawide|TallPng|Dci4KProgressiveCmyk|PhoneJpeg|EightKJpeg|LargestJpeg|JpegWithAHugeProfile|JpegWithTwoMegabytesOfComments|JpegWith60000Comments|WebpOf20000Frames|TiffOf2000000Pages|TiffWith36MiBOfXmp|PngOf12Megapixels)'

# need_packages PACKAGE...: installs, with apt-get, those of the Debian
# packages that are not installed, and nothing when all are: a prepared
# machine is left alone. Installing needs root.
need_packages() {
    local missing=() package
    for package in "$@"; do
        [[ $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) == "install ok installed" ]] ||
            missing+=("$package")
    done
    ((${#missing[@]})) || return 0
    echo "installing: ${missing[*]}" >&2
    host_apt update -qq
    DEBIAN_FRONTEND=noninteractive host_apt install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# host_apt ARGUMENT...: apt-get on this machine, one at a time. CI makes the
# cached roots in the background while other stages install their tools, and
# apt-get update does not wait for another's lock of the package lists as
# dpkg's lock is waited for (DPkg::Lock::Timeout): our own lock orders ours,
# the timeout covers other jobs'.
host_apt() {
    mkdir -p /run/lock
    flock /run/lock/tovik-wallpaper-apt.lock apt-get -o DPkg::Lock::Timeout=900 "$@"
}

# copy_source DEST: copies the source tree into DEST (made if missing), without
# the build folders. In a git work tree that is the tracked files and the new
# ones git does not ignore, so that uncommitted work is what gets built.
copy_source() {
    local dest
    dest=$(realpath -m "$1")
    mkdir -p "$dest"
    (
        cd "$tovik_top" || exit
        if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
            git ls-files -z --cached --others --exclude-standard -- . ':!build' |
                while IFS= read -r -d '' file; do
                    # Files deleted in the work tree but not yet in git.
                    [[ -e $file || -L $file ]] && printf '%s\0' "$file"
                done |
                tar --null -T - -cf - | tar -xf - -C "$dest"
        else
            tar --exclude=./build --exclude='./build-*' --exclude=./.git -cf - . | tar -xf - -C "$dest"
        fi
    )
}

# make_sample_board DEST PHOTO: DEST becomes a fresh copy of the sample board
# (tests/boards/emmc: its fact files, /proc, /sys and /root) with PHOTO as the
# photograph, ready for tests/simulated-board. The C++ tests' TestBoard makes
# the same board in-process (tests/support/simulated_board.cpp).
make_sample_board() {
    local dest=$1 photo=$2
    rm -rf "$dest"
    mkdir -p "$(dirname "$dest")"
    cp -a "$tovik_top/tests/boards/emmc" "$dest"
    # git keeps no empty folders, so the photograph's is made here.
    mkdir -p "$dest/usr/local/tovik-wallpaper/original"
    cp "$photo" "$dest/usr/local/tovik-wallpaper/original/wallpaper_input.jpg"
}

# stage NAME [COMMAND...]: ends the stage being timed, if any, and starts
# timing NAME; with a COMMAND, runs it as the whole stage. stage_report TITLE
# [FILE] ends the last stage and prints each stage's wall-clock time and the
# total since the script started on standard error (and into FILE); call it
# from an EXIT trap so that a failed run shows how far it got. Lines start
# with "$stage_label: " when the script sets stage_label.
stage_label=
stage_names=()
stage_times=()
stage_cpus=()
stage_name=
stage_started=
stage_cpu_started=
tovik_started=$EPOCHREALTIME

stage_seconds() { # stage_seconds START: seconds since START (an $EPOCHREALTIME), to a tenth
    local us=$((${EPOCHREALTIME//[!0-9]/} - ${1//[!0-9]/}))
    printf '%d.%d' $((us / 1000000)) $((us / 100000 % 10))
}

# The CPU time, in milliseconds, of this shell's children that have ended
# (user and system), as the `times` builtin gives it, in cpu_ms: what a
# stage run in the foreground used, its own children included. Not in a
# command substitution, whose subshell has no children of its own.
children_cpu_ms() {
    local file own user system
    file=$(mktemp)
    times >"$file"
    { read -r own; read -r user system; } <"$file"
    rm -f "$file"
    local total=0 part minutes seconds
    for part in "$user" "$system"; do
        minutes=${part%%m*}
        seconds=${part#*m}
        seconds=${seconds%s}
        total=$((total + minutes * 60000 + 10#${seconds%.*} * 1000 + 10#${seconds#*.}))
    done
    cpu_ms=$total
}

stage() {
    stage_end
    stage_name=$1
    shift
    echo "== ${stage_label:+$stage_label: }$stage_name${*:+: $*}" >&2
    stage_started=$EPOCHREALTIME
    children_cpu_ms
    stage_cpu_started=$cpu_ms
    if (($#)); then
        "$@"
        stage_end
    fi
}

stage_end() {
    [[ -n $stage_name ]] || return 0
    local seconds cpu
    seconds=$(stage_seconds "$stage_started")
    children_cpu_ms
    cpu=$((cpu_ms - stage_cpu_started))
    stage_names+=("$stage_name")
    stage_times+=("$seconds")
    stage_cpus+=("$((cpu / 1000)).$((cpu / 100 % 10))")
    echo "== ${stage_label:+$stage_label: }$stage_name: $seconds s (CPU $((cpu / 1000)) s)" >&2
    stage_name=
}

stage_report() {
    stage_end
    children_cpu_ms
    ((${#stage_names[@]})) || return 0
    local title=$1 file=${2-} i
    {
        echo "$title (seconds, wall clock; and the CPU its processes used, user and system):"
        for i in "${!stage_names[@]}"; do
            printf '  %-28s %7s s  CPU %7s s\n' "${stage_names[i]}" "${stage_times[i]}" "${stage_cpus[i]}"
        done
        printf '  %-28s %7s s  CPU %7s s\n' total "$(stage_seconds "$tovik_started")" "$((cpu_ms / 1000)).$((cpu_ms / 100 % 10))"
    } | if [[ -n $file ]]; then
        mkdir -p "$(dirname "$file")"
        tee "$file"
    else
        cat
    fi >&2
}

# check NAME COMMAND...: runs one check and prints "ok    NAME" or
# "FAIL  NAME"; failures are counted in checks_failed, for the script to end
# with once every check has run.
checks_failed=0
check() {
    local name=$1
    shift
    if "$@"; then
        echo "ok    $name"
    else
        echo "FAIL  $name"
        checks_failed=$((checks_failed + 1))
    fi
}

# in_root [--board BOARD] [--env NAME=VALUE]... ROOT SCRIPT: runs the bash
# SCRIPT (with -euo pipefail) chrooted into the Debian root ROOT, in a clean
# environment (PATH, HOME, LANG, TERM, DEBIAN_FRONTEND and the --env ones),
# with /dev bound and the host's /proc and /sys, or with --board those of a
# simulated board (BOARD/proc and BOARD/sys, as made by make_sample_board, on
# fresh tmpfs mounts). The mounts are made in a private mount namespace, so
# they go away with it on every way out.
in_root() {
    local board="" environment=()
    while (($#)); do
        case $1 in
        --board)
            board=$(realpath -e "$2")
            shift 2
            ;;
        --env)
            environment+=("$2")
            shift 2
            ;;
        *) break ;;
        esac
    done
    unshare --mount --propagation private /bin/bash -euo pipefail -c '
        root=$1 board=$2 script=$3
        shift 3
        # The root must be a mount point of its own: unshare --propagation
        # (used by the tests) remounts "/", which fails on a plain folder.
        mount --bind "$root" "$root"
        mount --rbind /dev "$root/dev"
        if [[ -n $board ]]; then
            mount -t tmpfs -o mode=0555 board-proc "$root/proc"
            cp -a "$board/proc/." "$root/proc/"
            mount -t tmpfs -o mode=0555 board-sys "$root/sys"
            cp -a "$board/sys/." "$root/sys/"
        else
            mount -t proc proc "$root/proc"
            mount --rbind /sys "$root/sys"
            cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || :
        fi
        exec chroot "$root" /usr/bin/env -i \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            HOME=/root LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive "$@" \
            /bin/bash -euo pipefail -c "$script"
    ' in-root "$1" "$board" "$2" ${environment[@]+"${environment[@]}"}
}

# lock_cache FILE: takes an exclusive lock on FILE.lock, held until this
# script and its children have exited. The caches are shared by every job on
# the machine; a second job waits instead of building or using one half-made.
# A lock this script holds already is kept as it is: a second flock on a new
# descriptor of the same file would wait for the first, for ever.
declare -gA tovik_locks=()
lock_cache() {
    local file=$1.lock fd
    [[ -z ${tovik_locks[$file]-} ]] || return 0
    mkdir -p "$(dirname "$file")"
    exec {fd}>"$file"
    if ! flock -n "$fd"; then
        echo "waiting for $file (another job holds it)" >&2
        flock "$fd"
    fi
    tovik_locks[$file]=$fd
}

# debian_suite: the code name of the Debian release this machine runs
# (bookworm for Debian 12, trixie for Debian 13), from /etc/os-release.
debian_suite() {
    (
        . /etc/os-release
        echo "${VERSION_CODENAME:-}"
    )
}

# release_fact SUITE FIELD: prints FIELD (imagemagick, draw, font-folder,
# font-package or font-minimum) of SUITE's line in dist/releases, the one
# table of what the releases differ in that CMake and the package build read
# too. Fails on a release or field the table lacks.
release_fact() {
    local suite=$1 column
    case $2 in
    imagemagick) column=2 ;;
    draw) column=3 ;;
    font-folder) column=4 ;;
    font-package) column=5 ;;
    font-minimum) column=6 ;;
    *)
        echo "release_fact: no field '$2' in dist/releases" >&2
        return 1
        ;;
    esac
    awk -v suite="$suite" -v column="$column" '$1 == suite { print $column; found = 1; exit }
        END { exit !found }' "$tovik_top/dist/releases" ||
        { echo "release_fact: no line for Debian '$suite' in dist/releases" >&2; return 1; }
}

# project_packages SUITE ROLE...: the Debian packages that each ROLE needs on
# SUITE (bookworm or trixie), one a line. Every script that installs or
# bakes in the project's packages asks here, so that a release's list is
# written once (debian/control says the package build's to dpkg). Roles:
#   build    building and running the whole test suite (scripts/deps)
#   package  building the Debian package, besides build (scripts/build-deb)
#   lint     checking the package with this release's lintian
#   inspect  looking into a failure by hand inside a root
#   cross-arm64  cross-building the arm64 package, besides package
#            (scripts/build-deb --arch=arm64), in a root of its own with arm64
#            as a foreign architecture: the arm64 ImageMagick headers
#            conflict with this machine's own (libwmf-dev, libopenexr-dev are
#            not multi-arch), so a root with build cannot have them
# Fails on a suite or role it does not know.
project_packages() {
    local suite=$1 role magick font
    shift
    # MagickWand with 16-bit quantum, of the one ImageMagick the release
    # has, and its Liberation Sans Bold, what the service draws with.
    magick=$(release_fact "$suite" imagemagick) || return 1
    font=$(release_fact "$suite" font-package) || return 1
    for role in "$@"; do
        case $role in
        build)
            printf '%s\n' cmake g++ make pkg-config \
                libxxhash-dev libgtest-dev \
                libjpeg-dev libwebp-dev liblcms2-dev libfontconfig-dev \
                libtiff-dev libelf-dev \
                util-linux mount strace faketime \
                fontconfig fonts-dejavu-core fonts-urw-base35
            # Little CMS's own converter and a press CMYK profile: the
            # colour profiles' independent reference.
            printf '%s\n' liblcms2-utils libgs-common
            # ImageMagick's command line draws the tests' independent
            # reference.
            printf '%s\n' "libmagickwand-$magick.q16-dev" "imagemagick-$magick.q16" "$font"
            ;;
        package)
            printf '%s\n' build-essential debhelper dpkg-dev fakeroot
            # Where units go: systemd's pkg-config file, on Debian 13 in its
            # own package.
            case $suite in
            bookworm) printf '%s\n' systemd ;;
            trixie) printf '%s\n' systemd-dev ;;
            esac
            ;;
        lint) printf '%s\n' lintian ;;
        cross-arm64)
            # The libraries the program links as the board's own, with
            # pkg-config's arm64 wrapper (aarch64-linux-gnu-pkg-config), so
            # that the compiler and dpkg-shlibdeps find them; the build's
            # own tools and the font (arch all) as this machine's.
            printf '%s\n' crossbuild-essential-arm64 cmake pkg-config "$font" \
                libxxhash-dev:arm64 "libmagickwand-$magick.q16-dev:arm64" pkg-config:arm64 \
                libjpeg-dev:arm64 libwebp-dev:arm64 liblcms2-dev:arm64 libfontconfig-dev:arm64
            ;;
        inspect) printf '%s\n' imagemagick file ;;
        *)
            echo "project_packages: unknown role '$role'" >&2
            return 1
            ;;
        esac
    done
}

# make_debian_root [--suite=SUITE] ARCH VARIANT TARGET [MMDEBSTRAP-OPTION...]:
# a root of Debian SUITE (bookworm, Debian 12, unless told; trixie is Debian
# 13) made by mmdebstrap from $debian_mirror and $debian_security_mirror: a
# folder, or a tarball when TARGET ends in .tar (or with --format=tar).
debian_mirror=${debian_mirror:-http://deb.debian.org/debian}
debian_security_mirror=${debian_security_mirror:-http://deb.debian.org/debian-security}
make_debian_root() {
    debian_root_command "$@"
    "${root_command[@]}"
}

# debian_root_command, with make_debian_root's arguments: sets root_command
# to the mmdebstrap command line that make_debian_root runs, whose every
# word but the target is what the root is made from.
debian_root_command() {
    local suite=bookworm
    if [[ ${1-} == --suite=* ]]; then
        suite=${1#--suite=}
        shift
    fi
    local arch=$1 variant=$2 target=$3
    shift 3
    root_command=(mmdebstrap --quiet --architectures="$arch" --variant="$variant"
        --aptopt='Acquire::Retries "3"' "$@" "$suite" "$target"
        "deb $debian_mirror $suite main"
        "deb $debian_mirror $suite-updates main"
        "deb $debian_security_mirror $suite-security main")
}

# cached_root [--fresh=1] [--then FUNCTION] [--was STAMP] PATH [--suite=SUITE]
#     ARCH VARIANT [MMDEBSTRAP-OPTION...]
# PATH is the Debian root that make_debian_root makes from the arguments
# after PATH (a folder, or a tarball with --format=tar), finished by
# FUNCTION NEW-ROOT when given (what mmdebstrap cannot install, say). It is
# locked (lock_cache) and reused as it is for as long as its key is the
# same: mmdebstrap's whole command line but the target (the release, the
# architectures, the variant, the packages, every option, the mirrors) and
# FUNCTION's code. Any change to what goes into the root makes it anew, and
# nothing else does; the archive's newer package versions do not (--fresh=1
# makes it anew all the same). The key is kept in a folder (.tovik-key) or
# beside a tarball (PATH.key): written last, so a root whose making was cut
# short has none and is made again.
#
# --was STAMP: the scripts kept a stamp of their own in each root before
# they kept keys (a folder's .tovik-packages; a tarball had none: ""). A
# root without a key whose stamp reads STAMP was made from these very
# arguments, and gets their key instead of being made again.
cached_root() {
    local fresh=0 finish="" was="" stamped=false
    while (($#)); do
        case $1 in
        --fresh=*) fresh=${1#--fresh=} ;;
        --then) finish=$2 && shift ;;
        --was) was=$2 stamped=true && shift ;;
        *) break ;;
        esac
        shift
    done
    local path=$1 suite_option=()
    shift
    if [[ ${1-} == --suite=* ]]; then
        suite_option=("$1")
        shift
    fi
    local label=${stage_label:-${0##*/}} key key_file word old
    debian_root_command ${suite_option[@]+"${suite_option[@]}"} "$1" "$2" "$path.new" "${@:3}"
    key=$(
        for word in "${root_command[@]}"; do
            [[ $word == "$path.new" ]] || printf '%s\n' "$word"
        done
        [[ -z $finish ]] || declare -f "$finish"
    )
    lock_cache "$path"
    key_file=$(root_key_file "$path")
    old=$(cat "$key_file" 2>/dev/null) || old=""
    if [[ -e $path && -z $old ]] && $stamped &&
        [[ $(cat "$path/.tovik-packages" 2>/dev/null) == "$was" ]]; then
        echo "$label: $path, made before roots kept keys, matches its old stamp; its key is written now" >&2
        printf '%s\n' "$key" >"$key_file"
        old=$key
    fi
    if [[ -e $path && $old == "$key" && $fresh != 1 ]]; then
        echo "$label: reusing $path" >&2
        return
    fi
    echo "$label: making $path" >&2
    [[ -z $old || $fresh == 1 ]] ||
        diff <(printf '%s\n' "$old") <(printf '%s\n' "$key") | sed -n 's/^</  was:/p; s/^>/  now:/p' >&2 || :
    rm -rf "$path" "$path.key" "$path.new"
    mkdir -p "$(dirname "$path")"
    "${root_command[@]}"
    [[ -z $finish ]] || "$finish" "$path.new"
    mv "$path.new" "$path"
    printf '%s\n' "$key" >"$(root_key_file "$path")"
}

root_key_file() { # root_key_file ROOT: where cached_root keeps ROOT's key
    if [[ -d $1 ]]; then
        echo "$1/.tovik-key"
    else
        echo "$1.key"
    fi
}

# lean_root_options: mmdebstrap options that leave manual pages,
# documentation (but for copyright files) and translations out of a root
# whose users never read them: unpacking them is time spent for nothing.
lean_root_options=(
    --dpkgopt='path-exclude=/usr/share/man/*'
    --dpkgopt='path-exclude=/usr/share/doc/*'
    --dpkgopt='path-include=/usr/share/doc/*/copyright'
    --dpkgopt='path-exclude=/usr/share/locale/*'
)

# make_arm64_root [--suite=SUITE] VARIANT TARGET PACKAGES [MMDEBSTRAP-OPTION...]:
# an arm64 Debian root (bookworm unless told) with the comma-separated
# PACKAGES, made under qemu-user (enable_arm64_binfmt first), lean (above):
# under emulation all the more so.
make_arm64_root() {
    local suite_option=()
    if [[ ${1-} == --suite=* ]]; then
        suite_option=("$1")
        shift
    fi
    local variant=$1 target=$2 packages=$3
    shift 3
    make_debian_root ${suite_option[@]+"${suite_option[@]}"} arm64 "$variant" "$target" --include="$packages" \
        "${lean_root_options[@]}" "$@"
}

# enable_arm64_binfmt: makes arm64 programs run here through qemu-aarch64,
# registered with binfmt_misc, and fails when they still do not. The F flag
# makes the kernel open the interpreter at registration, so it is found
# inside a chroot too.
enable_arm64_binfmt() {
    need_packages qemu-user-static binfmt-support arch-test
    local entry=/proc/sys/fs/binfmt_misc/qemu-aarch64
    [[ -e /proc/sys/fs/binfmt_misc/register ]] ||
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    [[ -e $entry ]] || update-binfmts --enable qemu-aarch64 2>/dev/null || :
    if [[ ! -e $entry ]]; then
        printf '%s' ':qemu-aarch64:M::\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00:\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-aarch64-static:F' \
            >/proc/sys/fs/binfmt_misc/register
    fi
    head -n1 "$entry" | grep -qx enabled || echo 1 >"$entry"
    grep -q '^flags: .*F' "$entry" ||
        echo "warning: qemu-aarch64 is registered without the F flag" >&2
    arch-test arm64 >/dev/null || { echo "arm64 programs do not run here" >&2; return 1; }
}
