"""The comparison runner behind tools/compare: runs velmora builds interleaved, each beside
velmora-check, reads the checker's report of every run, and reports medians, spread and the
ratio to the reference with a bootstrap interval, against a baseline when asked; every run
goes to JSON and CSV with where it comes from, and a bar chart to PNG; `report` puts many
machines' runs on one HTML page. `python3 -m velmora_compare --help`."""
