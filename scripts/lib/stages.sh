# shellcheck shell=bash
# shellcheck disable=SC2154 # root, jobs and the unit suites come from the script that sources this
# The steps of the stages that scripts/test and scripts/fuzz run under kalmor_stage, kept here
# so that scripts/test-stages can run them against stand-in commands.
#
# kalmor_stage calls a stage from an `||` list, and bash ignores set -e in everything called
# from one, however deep: a step that fails would not stop its stage, and the stage would report
# its last step's status alone (a failed configure then a build of stale files, or a build that
# failed then a test run that found nothing to run, both read "ok"). So every step here ends in
# `|| return`, and ctest treats finding no tests as an error.
#
# They read: root (the checkout), jobs (parallel build jobs) and, for the unit suites,
# unit_targets and unit_labels (kalmor_unit_suites sets them).

# The format check: our sources as git lists them. Outside a git checkout this fails instead of
# checking nothing.
kalmor_format_check() {
    git -C "$root" rev-parse --is-inside-work-tree || return
    local listed
    listed=$(git -C "$root" ls-files 'Source/*.cpp' 'Source/*.h' 'tests/*.cpp' 'tests/*.h' 'tools/*.cpp' 'tools/*.h') || return
    [[ -n "$listed" ]] || { echo "git lists no C++ sources"; return 1; }
    local files
    mapfile -t files <<<"$listed"
    echo "checking ${#files[@]} files"
    (cd "$root" && clang-format --dry-run --Werror "${files[@]}") || return
}

# One suite per folder under tests/ (support and fixtures are not suites), plus the editor's
# upload tests, which run on the file-player edition in a target of their own.
kalmor_unit_suites() {
    local dir name suites=()
    for dir in "$root"/tests/*/; do
        name=$(basename "$dir")
        [[ "$name" == support || "$name" == fixtures ]] || suites+=("$name")
    done
    unit_targets=("${suites[@]/#/kalmor_tests_}")
    unit_targets+=(kalmor_tests_editor_velthar)
    unit_labels=$(IFS='|'; echo "${suites[*]}")
}

# The main build (GCC): both editions, the suites, the host check, the benchmarks.
kalmor_build_main() {
    cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug "${KALMOR_CHECK_DEBUG_INFO[@]}" || return
    cmake --build "$root/build" -j "$jobs" || return
}

# Every test of the main build: the unit suites, the page flows and the host check.
kalmor_main_tests() {
    ctest --test-dir "$root/build" --output-on-failure --no-tests=error -j "$jobs" || return
}

# The sanitizer builds (clang) build only the layers and the tests they run: no editions, no
# tools. The AddressSanitizer build carries the fuzz targets too (see kalmor_configure_asan).
kalmor_asan_tests() {
    kalmor_configure_asan "$root/build-asan" || return
    cmake --build "$root/build-asan" -j "$jobs" --target "${unit_targets[@]}" "${KALMOR_FUZZ_TARGETS[@]}" || return
    # The flows through the real page wait on WebKit in another process, which under this build's
    # load can take longer than their limits; their in-process code runs here in the other tests,
    # and the flows themselves in the main build's run.
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir "$root/build-asan" --output-on-failure --no-tests=error -j "$jobs" \
        -L "^($unit_labels)\$" -E '^(PageFlow|VeltharEndToEnd)\.' || return
}

kalmor_tsan_tests() {
    # The AVX2 clones are chosen by resolvers that run before ThreadSanitizer's runtime is set
    # up, which crashes an instrumented program at load: the plain loops alone here.
    cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ -DKALMOR_SANITIZE=thread -DKALMOR_WIDE_VECTORS=OFF \
        "${KALMOR_CHECK_DEBUG_INFO[@]}" || return
    cmake --build "$root/build-tsan" -j "$jobs" --target kalmor_tests_concurrency || return
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        ctest --test-dir "$root/build-tsan" --output-on-failure --no-tests=error -j "$jobs" -L '^concurrency$' || return
}

# The fuzz targets, in the AddressSanitizer build (<build folder>).
kalmor_build_fuzzers() {
    kalmor_configure_asan "$1" || return
    cmake --build "$1" -j "$jobs" --target "${KALMOR_FUZZ_TARGETS[@]}" || return
}
