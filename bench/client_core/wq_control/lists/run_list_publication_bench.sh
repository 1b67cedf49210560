#!/bin/sh
# Runs the list publication benchmark, then times xmllint --stream (libxml2's
# streaming reader) over the same documents as a floor for the parse. So
# that process start does not swamp the figure, each document is read 50
# times inside one file; a file of one empty element gives the start-up
# time, which is subtracted before dividing.
set -eu
binary=${1:?usage: run_list_publication_bench.sh <list_publication_bench binary> [benchmark options]}
shift
command -v xmllint >/dev/null || { echo "xmllint (libxml2-utils) is missing" >&2; exit 1; }
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$binary" --dump-documents="$folder"
"$binary" "$@"
copies=50
runs=5
echo '<empty/>' > "$folder/empty.xml"
mean_us() {
    start=$(date +%s%N)
    i=0
    while [ $i -lt $runs ]; do
        xmllint --stream --noout "$1"
        i=$((i + 1))
    done
    end=$(date +%s%N)
    echo $(( (end - start) / runs / 1000 ))
}
base=$(mean_us "$folder/empty.xml")
for document in roomlet_list_2000.xml resource_list_500.xml; do
    {
        echo '<documents>'
        i=0
        while [ $i -lt $copies ]; do
            cat "$folder/$document"
            i=$((i + 1))
        done
        echo '</documents>'
    } > "$folder/many.xml"
    total=$(mean_us "$folder/many.xml")
    echo "xmllint --stream $document: $(( (total - base) / copies )) us per document"
done
