# shellcheck shell=bash
# Sourced by the scripts in scripts/: a private home for everything they run, and stages that
# print one line each while their output goes to a log file.

# Points HOME, the XDG folders, npm's cache and GSettings at a fresh temporary folder, removed on
# exit, so nothing a build or test runs (npm, Chromium's profile, GTK's dconf) writes into the
# real home. Once per run: scripts called from another script share their caller's.
kalmor_private_home() {
    if [[ -n "${KALMOR_PRIVATE_HOME:-}" ]]; then
        return
    fi
    KALMOR_PRIVATE_HOME=$(mktemp -d "${TMPDIR:-/tmp}/kalmor-home.XXXXXX")
    export KALMOR_PRIVATE_HOME
    # shellcheck disable=SC2064 # the folder is fixed now, on purpose
    trap "rm -rf '$KALMOR_PRIVATE_HOME'" EXIT
    mkdir -p "$KALMOR_PRIVATE_HOME"/{config,cache,data,state,runtime}
    chmod 700 "$KALMOR_PRIVATE_HOME/runtime"
    export HOME="$KALMOR_PRIVATE_HOME"
    export XDG_CONFIG_HOME="$KALMOR_PRIVATE_HOME/config"
    export XDG_CACHE_HOME="$KALMOR_PRIVATE_HOME/cache"
    export XDG_DATA_HOME="$KALMOR_PRIVATE_HOME/data"
    export XDG_STATE_HOME="$KALMOR_PRIVATE_HOME/state"
    export XDG_RUNTIME_DIR="$KALMOR_PRIVATE_HOME/runtime"
    export npm_config_cache="$KALMOR_PRIVATE_HOME/cache/npm"
    export GSETTINGS_BACKEND=memory
}

# kalmor_stage <name> <log file> <command>...
# Runs the command with its output in the log file and prints "<name>  ok|FAILED  <seconds> s".
# On failure prints the log's last lines and where the whole log is, and returns the exit code.
# The command runs where set -e does not apply (see scripts/lib/stages.sh): a function of several
# steps must stop at its first failed step itself.
kalmor_stage() {
    local name=$1 log=$2
    shift 2
    mkdir -p "$(dirname "$log")"
    local start=$SECONDS status=0
    "$@" >"$log" 2>&1 </dev/null || status=$?
    local took=$((SECONDS - start))
    if ((status == 0)); then
        printf '%-58s ok      %4d s\n' "$name" "$took"
    else
        printf '%-58s FAILED  %4d s\n' "$name" "$took"
        echo "---- last lines of $log"
        tail -n 40 "$log" | sed 's/^/    /'
        echo "---- whole log: $log"
    fi
    return "$status"
}

# The fuzz targets of tools/fuzz, built in the AddressSanitizer build.
KALMOR_FUZZ_TARGETS=(kalmor_fuzz_archive kalmor_fuzz_state kalmor_fuzz_lines kalmor_fuzz_audiofile)

# The builds of scripts/test are for running the checks, not for stepping through them: line
# tables only for our sources (reports and backtraces keep their files and lines) and none for
# JUCE's own sources, which saves a quarter of the compiling. A build folder of your own keeps
# CMake's full -g.
KALMOR_CHECK_DEBUG_INFO=(-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DKALMOR_JUCE_DEBUG_INFO=OFF)

# kalmor_configure_asan <build folder>
# The AddressSanitizer and UBSan build, with clang: the unit suites (scripts/test) and the fuzz
# targets (scripts/fuzz) share it, so JUCE and the layers compile once for both. The engines'
# plain loops alone: the main build runs the AVX2 ones on a processor that has AVX2.
kalmor_configure_asan() {
    cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
          -DKALMOR_EDITIONS=OFF -DKALMOR_SANITIZE=address,undefined -DKALMOR_WIDE_VECTORS=OFF -DKALMOR_FUZZ=ON \
          "${KALMOR_CHECK_DEBUG_INFO[@]}"
}
