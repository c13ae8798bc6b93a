# The benchmark's texts and the reading of its result line, for the shell scripts; sourced.
# The program's own definitions are in core/texts.hpp (tests/texts_test.cpp checks that these
# agree with what the program prints).
VELMORA_CAPTION="Plasma 10 seconds benchmark"
VELMORA_RESULT_PREFIX="$VELMORA_CAPTION - "

# The frame count of the one result line in the text on stdin; nothing when there is none.
velmora_result_count() {
    sed -n "s/^${VELMORA_RESULT_PREFIX}\([0-9][0-9]*\)\$/\1/p"
}
