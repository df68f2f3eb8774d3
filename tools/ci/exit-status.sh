#!/bin/sh
# Runs a command and prints its exit status last, so an output pattern can require it.
"$@"
echo "exit status $?"
