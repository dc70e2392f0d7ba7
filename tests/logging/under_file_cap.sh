#!/bin/sh
# Runs a program with the size of the files it writes capped at $1 bytes, as on a disk with that much room:
# SIGXFSZ stays ignored across exec, so crossing the cap gives a short write and then an error instead of
# ending the program. The program learns the cap from VORN_TEST_FILE_CAP.
cap=$1
shift
trap '' XFSZ
VORN_TEST_FILE_CAP=$cap exec prlimit --fsize="$cap" -- "$@"
