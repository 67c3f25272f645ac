#!/bin/sh
# Takes vask's place in the race check's unit tests: reports what it was started with. The
# session id picks a misbehaviour.
echo "args: $*"
echo "home: $HOME"
echo "userprofile: $USERPROFILE"
echo "kdx: $KDX_HOME"
echo "session: $VASK_SESSION_ID"
case $1 in
hook-check | send)
    printf 'stdin: '
    cat
    echo
    ;;
esac
echo "to stderr" >&2
case $VASK_SESSION_ID in
invalid-utf8) printf 'bad \377 byte RACE_TOKEN_1\n' ;;
killed) kill -9 $$ ;;
exit-3) exit 3 ;;
esac
exit 0
