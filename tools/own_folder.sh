# Sourced by the scripts that remove or empty a folder: they remove only what they made. A
# folder a script makes gets a marker file; a folder that is the source tree, holds it, or holds
# anything but the marker's owner's files is refused with one line, before any work is done.

# own_folder_check SCRIPT ROOT FOLDER MARKER [NAME_PATTERN...]: returns when FOLDER does not
# exist, is empty, holds MARKER, or holds only entries whose names match a NAME_PATTERN (the
# script's own products from before markers existed); otherwise exits with status 2.
own_folder_check() {
    local script=$1 root=$2 folder=$3 marker=$4
    shift 4
    local real real_root entry pattern known
    real=$(realpath -m -- "$folder")
    real_root=$(realpath -m -- "$root")
    if [ "$real" = / ] || [ "$real" = "$real_root" ] || [ "${real_root#"$real"/}" != "$real_root" ]; then
        echo "$script: refusing $folder: it is or holds the source tree $real_root" >&2
        exit 2
    fi
    [ -e "$real" ] || return 0
    if [ ! -d "$real" ]; then
        echo "$script: refusing $folder: not a folder" >&2
        exit 2
    fi
    [ ! -e "$real/$marker" ] || return 0
    while IFS= read -r -d '' entry; do
        entry=${entry##*/}
        known=no
        for pattern in "$@"; do
            # shellcheck disable=SC2053  # a pattern on purpose
            if [[ $entry == $pattern ]]; then known=yes; fi
        done
        if [ "$known" = no ]; then
            echo "$script: refusing $folder: it holds $entry, which $script did not make (no $marker there)" >&2
            exit 2
        fi
    done < <(find "$real" -mindepth 1 -maxdepth 1 -print0)
}

# own_folder_make FOLDER MARKER: makes FOLDER (and its parents) and marks it as made here.
own_folder_make() {
    mkdir -p -- "$1"
    : >"$1/$2"
}
