#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# pwrecord-write's rows.
#   pwrecord_write_test.sh --list                         the rows
#   pwrecord_write_test.sh PWRECORD_WRITE PWRECORD ROW    one row
# PWRECORD_WRITE is the program under test, or another writer with its
# command line (tests/record_module_writer, the Ansible module's); PWRECORD,
# pwrecord built beside it, gives the record that each row expects, and is
# given to the writer as PWRECORD_WRITE_TEST_PWRECORD. Status 77: skipped,
# with the reason (a row that needs root or a tool that is missing).
set -uo pipefail

# Each row runs in a scratch directory of its own, with DIR its directory dir, and
# checks:
# - the exit status, and standard output;
# - standard error: for status 0, and 3 (-n: the run would write), what pwrecord itself says of the input
#   (nothing, or its warning of a truncated password), for status 1
#   "pwrecord-write DIR: REASON; no password file written" first, REASON
#   matching the row's reason (an extended regular expression, matched
#   without case), for status 2 "...; the password file was written";
# - what DIR/passwd is after the run. input: a regular file with the record
#   that pwrecord alone writes of the input, and no access control list
#   beyond its mode; old: the file the setup left, the same file with the
#   same bytes; none: no such file; directory: still an empty directory; link:
#   still the symlink; fifo: still a named pipe. Then its mode and owner
#   (user:group; "me" for the user the program runs as: the one running the
#   test, or nobody where a row runs it as an ordinary user; a number for an
#   id);
# - what is left in DIR (by name), and that the entries of others that the
#   setup names (kept) are as they were, what is in them too;
# - that nothing outside DIR changed: every file of the scratch directory
#   (type, mode, owner, size, time of change; DIR itself without its
#   times), the root-only file's bytes, and /passwd.
# The setups (functions below) run in order before the program; ARGUMENTS
# has DIR for the directory as the setup names it, EMPTY for an empty
# argument, FILE for the input file of -i that the setup made (whose
# bytes are the row's input; standard input then holds another password),
# NAME for a name that the setup chose. stdout: usage is the usage line
# followed by the help, version "pwrecord-write" and the version of the
# program's note; any other text is the whole of standard output.
# needs: root, or mount (root, in a mount namespace of the row's own).
rows='
# row                            | needs | setup                          | arguments                  | input            | status | passwd | mode | owner          | stdout  | left in DIR  | reason
new_file                         |       |                                | DIR                        | secret\n         | 0      | input  | 600  | me:me          | changed | passwd       |
same_record_kept                 |       | old_same                       | DIR                        | secret\n         | 0      | old    | 600  | me:me          |         | passwd       |
existing_0644                    |       | old_same mode_644              | DIR                        | secret\n         | 0      | input  | 600  | me:me          | changed | passwd       |
existing_with_acl                |       | old_same acl_on_passwd         | DIR                        | secret\n         | 0      | input  | 600  | me:me          | changed | passwd       |
other_record_replaced            |       | old_other                      | DIR                        | secret\n         | 0      | input  | 600  | me:me          | changed | passwd       |
more_than_the_record_replaced    |       | old_same more_after_record     | DIR                        | secret\n         | 0      | input  | 600  | me:me          | changed | passwd       |
last_line_without_line_feed      |       | old_other                      | DIR                        | secret           | 0      | input  | 600  | me:me          | changed | passwd       |
zero_byte                        |       | old_other                      | DIR                        | ab\0cd\n         | 0      | input  | 600  | me:me          | changed | passwd       |
long_password                    |       | old_other                      | DIR                        | secret password\n| 0      | input  | 600  | me:me          | changed | passwd       |
line_of_254_bytes                |       | old_other                      | DIR                        | %0254d\n         | 0      | input  | 600  | me:me          | changed | passwd       |
line_of_255_bytes                |       | old_other                      | DIR                        | %0255d\n         | 1      | old    | 600  | me:me          |         | passwd       | ^a line of 255 bytes or more on standard input$
value_ending_in_line_feed        |       | old_other                      | DIR                        | secret\n\n       | 1      | old    | 600  | me:me          |         | passwd       | ^more than one line on standard input$
two_lines                        |       | old_other                      | DIR                        | secret\nsecond\n | 1      | old    | 600  | me:me          |         | passwd       | ^more than one line on standard input$
cr_lf_line_end                   |       | old_other                      | DIR                        | pw1\r\n          | 1      | old    | 600  | me:me          |         | passwd       | carriage return.*CR LF
message_one_line                 |       | old_other input_seqpacket      | DIR                        | secret\n         | 0      | input  | 600  | me:me          | changed | passwd       |
message_two_lines                |       | old_other input_seqpacket      | DIR                        | ab\ncd\n         | 1      | old    | 600  | me:me          |         | passwd       | ^more than one line on standard input$
message_line_and_empty_line      |       | old_other input_seqpacket      | DIR                        | xy\n\n           | 1      | old    | 600  | me:me          |         | passwd       | ^more than one line on standard input$
message_then_another             |       | old_other input_seqpacket second_message | DIR              | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | ^more than one line on standard input$
datagram_two_lines               |       | old_other input_datagram       | DIR                        | ab\ncd\n         | 1      | old    | 600  | me:me          |         | passwd       | ^more than one line on standard input$
packet_pipe_one_line             |       | old_other input_packet_pipe    | DIR                        | secret\n         | 0      | input  | 600  | me:me          | changed | passwd       |
packet_pipe_two_lines            |       | old_other input_packet_pipe    | DIR                        | ab\ncd\n         | 1      | old    | 600  | me:me          |         | passwd       | ^more than one line on standard input$
empty_password                   |       | old_other                      | DIR                        | \n               | 1      | old    | 600  | me:me          |         | passwd       | empty
no_input                         |       | old_other                      | DIR                        |                  | 1      | old    | 600  | me:me          |         | passwd       | no password|no input|empty
given_to_owner                   | root  | old_other                      | DIR nobody                 | secret\n         | 0      | input  | 600  | nobody:me      | changed | passwd       |
given_to_owner_whose_gid_differs | root  | old_other                      | DIR games                  | secret\n         | 0      | input  | 600  | games:me       | changed | passwd       |
given_to_owner_and_group         | root  | old_other                      | DIR nobody:nogroup         | secret\n         | 0      | input  | 600  | nobody:nogroup | changed | passwd       |
given_to_uid                     | root  | old_other                      | DIR 54321                  | secret\n         | 0      | input  | 600  | 54321:me       | changed | passwd       |
given_to_uid_and_gid             | root  | old_other                      | DIR 54321:54322            | secret\n         | 0      | input  | 600  | 54321:54322    | changed | passwd       |
owner_same_record_kept           | root  | old_same owned_by_nobody       | DIR nobody                 | secret\n         | 0      | old    | 600  | nobody:me      |         | passwd       |
owner_other_group_replaced       | root  | old_same owned_by_nobody       | DIR nobody:nogroup         | secret\n         | 0      | input  | 600  | nobody:nogroup | changed | passwd       |
group_readable                   | root  | old_same                       | -g nogroup DIR             | secret\n         | 0      | input  | 640  | me:nogroup     | changed | passwd       |
group_readable_kept              | root  | old_same group_nogroup mode_640| -g nogroup DIR             | secret\n         | 0      | old    | 640  | me:nogroup     |         | passwd       |
group_and_owner                  |       | old_other                      | -g nogroup DIR nobody      | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | usage: -g.*OWNER
unknown_owner                    | root  | old_other                      | DIR no-such-user           | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | no-such-user
unknown_group                    | root  | old_other                      | -g no-such-group DIR       | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | no-such-group
unknown_option                   |       | old_other                      | -x DIR                     | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | usage: ^unknown option -x$
unknown_option_in_a_group        |       | old_other                      | -nx DIR                    | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | usage: ^unknown option -x$
unknown_long_option              |       | old_other                      | --frobnicate DIR           | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | usage: ^unknown option --frobnicate$
help                             |       |                                | --help                     | secret\n         | 0      | none   |      |                | usage   |              |
help_short_before_dir            |       |                                | -h DIR                     | secret\n         | 0      | none   |      |                | usage   |              |
version                          |       |                                | --version                  | secret\n         | 0      | none   |      |                | version |              |
version_short                    |       |                                | -V                         | secret\n         | 0      | none   |      |                | version |              |
dir_with_line_feed               |       | dir_with_line_feed             | DIR                        | secret\n         | 1      | none   |      |                |         |              | \\ndir is writable
owner_with_line_feed             |       | old_other name_with_line_feed  | DIR NAME                   | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | ^no user no\\nsuch$
group_with_line_feed             |       | old_other name_with_line_feed  | -g NAME DIR                | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | ^no group no\\nsuch$
owner_empty                      |       | old_other                      | DIR EMPTY                  | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | ^no user \(empty\)$
owner_with_empty_group           |       | old_other                      | DIR nobody:                | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | ^no group \(empty\)$
owner_uid_minus_one              |       | old_other                      | DIR 4294967295             | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | ^no user 4294967295$
input_file_with_line_feed        |       | old_other name_with_line_feed  | -i NAME DIR                | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | ^cannot open no\\nsuch: no such file
group_refusal_names_no_owner     | root  | dir_owned_by_nobody            | -g nogroup DIR             | secret\n         | 1      | none   |      |                |         |              | belongs to user [0-9]+: DIR must belong to root$
too_many_arguments               |       | old_other                      | DIR nobody more            | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | usage: more|argument|OWNER
check_new                        |       |                                | -n DIR                     | secret\n         | 3      | none   |      |                | changed |              |
check_other_record               |       | old_other                      | -n DIR                     | secret\n         | 3      | old    | 600  | me:me          | changed | passwd       |
check_kept                       |       | old_same                       | -n DIR                     | secret\n         | 0      | old    | 600  | me:me          |         | passwd       |
check_more_than_the_record       |       | old_same more_after_record     | -n DIR                     | secret\n         | 3      | old    | 600  | me:me          | changed | passwd       |
check_mode_changed               |       | old_same mode_644              | -n DIR                     | secret\n         | 3      | old    | 644  | me:me          | changed | passwd       |
check_owner_changed              | root  | old_same owned_by_nobody       | -n DIR                     | secret\n         | 3      | old    | 600  | nobody:me      | changed | passwd       |
check_group_changed              | root  | old_same mode_640              | -n -g nogroup DIR          | secret\n         | 3      | old    | 640  | me:me          | changed | passwd       |
check_acl_added                  |       | old_same acl_on_passwd         | -n DIR                     | secret\n         | 3      | old    | 600  | me:me          | changed | passwd       |
check_refused                    |       | old_other dir_mode_770         | -n DIR                     | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | writable
input_file                       |       | old_other input_file           | -i FILE DIR                | secret\n         | 0      | input  | 600  | me:me          | changed | passwd       |
input_file_without_line_feed     |       | old_other input_file           | -i FILE DIR                | secret           | 0      | input  | 600  | me:me          | changed | passwd       |
input_file_secret_volume         |       | old_other input_secret_volume  | -i FILE DIR                | secret           | 0      | input  | 600  | me:me          | changed | passwd       |
input_file_two_lines             |       | old_other input_file           | -i FILE DIR                | secret\n\n       | 1      | old    | 600  | me:me          |         | passwd       | ^more than one line on /password$
input_file_cr_lf                 |       | old_other input_file           | -i FILE DIR                | secret\r\n       | 1      | old    | 600  | me:me          |         | passwd       | carriage return: /password has CR LF line ends$
input_file_missing               |       | old_other input_missing        | -i FILE DIR                | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | no-such-file|no such file
input_file_fifo                  |       | old_other input_fifo           | -i FILE DIR                | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | regular|fifo|pipe
input_file_fifo_with_writer      |       | old_other input_fifo_with_writer | -i FILE DIR              | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | regular|fifo|pipe
input_file_directory             |       | old_other input_directory      | -i FILE DIR                | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | regular|directory
dir_empty                        |       |                                | EMPTY                      | secret\n         | 1      | none   |      |                |         |              | usage: DIR
dir_missing                      |       |                                |                            | secret\n         | 1      | none   |      |                |         |              | usage: DIR
dir_through_symlink              |       | dir_through_symlink            | DIR                        | secret\n         | 0      | input  | 600  | me:me          | changed | passwd       |
relative_dir_with_cdpath         |       | relative_dir_with_cdpath       | DIR                        | secret\n         | 0      | input  | 600  | me:me          | changed | passwd       |
dir_does_not_exist               |       | dir_does_not_exist             | DIR                        | secret\n         | 1      | none   |      |                |         |              | no such|exist
dir_not_a_directory              |       | dir_not_a_directory            | DIR                        | secret\n         | 1      | none   |      |                |         | file         | not a directory
passwd_a_directory               |       | passwd_a_directory             | DIR                        | secret\n         | 1      | directory |      |                |         | passwd       | regular
passwd_symlink_to_directory      |       | passwd_symlink_to_directory    | DIR                        | secret\n         | 1      | link   |      |                |         | passwd       | regular
passwd_symlink_to_file           |       | passwd_symlink_to_file         | DIR                        | secret\n         | 1      | link   |      |                |         | passwd       | regular
passwd_a_fifo                    |       | passwd_a_fifo                  | DIR                        | secret\n         | 1      | fifo   |      |                |         | passwd       | regular
dir_setgid                       | root  | old_other dir_setgid_nogroup   | DIR                        | secret\n         | 0      | input  | 600  | me:nogroup     | changed | passwd       |
dir_writable_by_group            |       | old_other dir_mode_770         | DIR                        | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | writable
dir_writable_through_acl         |       | old_other dir_acl_for_nobody   | DIR                        | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | writable
dir_sticky_and_world_writable    |       | dir_mode_1777                  | DIR                        | secret\n         | 1      | none   |      |                |         |              | writable
dir_default_acl                  |       | old_other dir_default_acl      | DIR                        | secret\n         | 0      | input  | 600  | me:me          | changed | passwd       |
dir_default_acl_group_readable   | root  | old_other dir_default_acl      | -g nogroup DIR             | secret\n         | 0      | input  | 640  | me:nogroup     | changed | passwd       |
dir_owned_by_owner               | root  | dir_owned_by_nobody            | DIR nobody                 | secret\n         | 0      | input  | 600  | nobody:me      | changed | passwd       |
dir_on_fuse_of_root              | mount | fuse_of_root                   | DIR                        | secret\n         | 0      | input  | 600  | me:me          | changed | passwd       |
dir_on_fuse_of_another_user      | mount | fuse_of_nobody                 | DIR                        | secret\n         | 1      | none   |      |                |         |              | FUSE.*user 65534
dir_on_fuse_named_as_root        | mount | fuse_of_nobody_named_as_root   | DIR                        | secret\n         | 1      | none   |      |                |         |              | FUSE.*user 65534
parent_on_fuse_of_another_user   | mount | parent_on_fuse_of_nobody       | DIR                        | secret\n         | 1      | none   |      |                |         |              | FUSE.*user 65534
dir_owned_by_owner_group_writable| root  | dir_owned_by_nobody dir_mode_770 | DIR nobody               | secret\n         | 1      | none   |      |                |         |              | writable
dir_owned_by_another_user        | root  | dir_owned_by_nobody            | DIR                        | secret\n         | 1      | none   |      |                |         |              | belongs|owned|owner|user
parent_writable_by_owner         | root  | parent_owned_by_nobody         | DIR nobody                 | secret\n         | 1      | none   |      |                |         |              | belongs|owned|owner|user
parent_writable_by_group         |       | parent_mode_775                | DIR                        | secret\n         | 1      | none   |      |                |         |              | writable
parent_writable_by_others        |       | parent_mode_777                | DIR                        | secret\n         | 1      | none   |      |                |         |              | writable
parent_sticky                    |       | parent_mode_1777               | DIR                        | secret\n         | 0      | input  | 600  | me:me          | changed | passwd       |
symlink_planted_by_owner         | root  | old_other symlink_by_nobody    | DIR nobody                 | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | belongs|owned|owner|user
symlink_of_another_user          | root  | old_other symlink_of_nobody    | DIR                        | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | via belongs to user 65534
hangup_during_run                |       | old_other hangup_during_run    | DIR                        | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | signal
interrupt_during_run             |       | old_other interrupt_during_run | DIR                        | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | signal
term_during_run                  |       | old_other term_during_run      | DIR                        | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | signal
race_with_owner                  | root  | race_with_owner                | DIR nobody                 | secret\n         | 0      | input  | 600  | nobody:me      | changed | passwd       |
race_with_owner_fifo             | root  | race_with_owner_fifo           | DIR nobody                 | secret\n         | 0      | fifo   |      |                |         | passwd       |
full_file_system                 | mount | full_file_system               | DIR                        | secret\n         | 1      | old    | 600  | me:me          |         | filler passwd| space
read_only_file_system            | mount | read_only_file_system          | DIR                        | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | read-only
standard_output_unwritable       |       | old_other stdout_full          | DIR                        | secret\n         | 2      | input  | 600  | me:me          |         | passwd       | space|write
umask_0777                       |       | old_other as_ordinary_user umask_0777 | DIR                 | secret\n         | 0      | input  | 600  | me:me          | changed | passwd       |
umask_0700                       |       | old_other as_ordinary_user umask_0700 | DIR                 | secret\n         | 0      | input  | 600  | me:me          | changed | passwd       |
umask_0277                       |       | old_other as_ordinary_user umask_0277 | DIR                 | secret\n         | 0      | input  | 600  | me:me          | changed | passwd       |
held_run_directory_stays            |       | old_other held_run             | DIR                        | secret\n         | 0      | input  | 600  | me:me          | changed | passwd       |
held_run_under_umask_0777        |       | old_other as_ordinary_user umask_0777 held_run | DIR        | secret\n         | 0      | input  | 600  | me:me          | changed | passwd       |
leftover_removed                 |       | old_other leftover             | DIR                        | secret\n         | 0      | input  | 600  | me:me          | changed | passwd       |
leftover_removed_under_umask_0777|       | old_other as_ordinary_user umask_0777 leftover | DIR        | secret\n         | 0      | input  | 600  | me:me          | changed | passwd       |
leftover_kept_by_check           |       | old_other leftover             | -n DIR                     | secret\n         | 3      | old    | 600  | me:me          | changed | passwd passwd.Killed |
leftover_kept_with_the_file      |       | old_same leftover              | DIR                        | secret\n         | 0      | old    | 600  | me:me          |         | passwd passwd.Killed |
named_like_leftovers_left        |       | old_other leftover named_like_leftovers | DIR               | secret\n         | 0      | input  | 600  | me:me          | changed | passwd passwd.Bad+00 passwd.Extra0 passwd.File00 passwd.Group0 passwd.Link00 passwd.Longer0 passwd.Open00 passwd.Short |
leftover_of_another_user_left    | root  | old_other leftover leftover_of_nobody | DIR                 | secret\n         | 0      | input  | 600  | me:me          | changed | passwd passwd.OfNbdy |
passwd_tmpfs_mount               | mount | passwd_a_directory mount_tmpfs_over_passwd | DIR            | secret\n         | 1      | directory |      |                |         | passwd       | passwd is a mount point
passwd_bind_mount                | mount | old_other bind_mount_over_passwd | DIR                      | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | passwd is a mount point
passwd_fuse_mount_never_answers  | mount | old_other fuse_mount_over_passwd | DIR                      | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | passwd is a mount point
passwd_tmpfs_mount_without_openat2 | mount | passwd_a_directory mount_tmpfs_over_passwd without_openat2 | DIR | secret\n     | 1      | directory |      |                |         | passwd       | passwd is a mount point
passwd_bind_mount_without_openat2 | mount | old_other bind_mount_over_passwd without_openat2 | DIR     | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | passwd is a mount point
passwd_fuse_mount_without_openat2 | mount | old_other fuse_mount_over_passwd without_openat2 | DIR     | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | passwd is a mount point
passwd_tmpfs_mount_without_statx | mount | passwd_a_directory mount_tmpfs_over_passwd without_statx | DIR | secret\n        | 1      | directory |      |                |         | passwd       | passwd is a mount point
dir_on_overlay                   | mount | dir_on_overlay                 | DIR                        | secret\n         | 0      | input  | 600  | me:me          | changed | passwd       |
dir_on_overlay_without_openat2   | mount | dir_on_overlay without_openat2 | DIR                        | secret\n         | 0      | input  | 600  | me:me          | changed | passwd       |
dir_writable_by_others           |       | old_other dir_mode_757         | DIR                        | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | writable
parent_writable_by_others_alone  |       | parent_mode_757                | DIR                        | secret\n         | 1      | none   |      |                |         |              | writable
parent_writable_through_acl      |       | parent_acl_for_nobody          | DIR                        | secret\n         | 1      | none   |      |                |         |              | writable
symlink_past_open_directory         |       | symlink_past_open_directory old_other | DIR                    | secret\n         | 1      | old    | 600  | me:me          |         | passwd       | writable
'

skip() { echo "skipped: $*"; exit 77; }
failed=0
bad() { echo "FAIL: $*"; failed=1; }
table() { grep -v '^#' <<<"$rows" | grep -v '^$'; }
trim() { local s=$1; s=${s#"${s%%[! ]*}"}; printf '%s' "${s%"${s##*[! ]}"}"; }

if [ "${1-}" = --list ]; then
  table | while IFS='|' read -r row rest; do trim "$row"; echo; done
  exit 0
fi
[ $# = 3 ] || { sed -n '3,7p' "$0"; exit 2; }
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
program=$(absolute "$1")
pwrecord=$(absolute "$2")
export PWRECORD_WRITE_TEST_PWRECORD=$pwrecord
row=$3
[ -x "$program" ] || { echo "no pwrecord-write at $1"; exit 2; }
[ -x "$pwrecord" ] || { echo "no pwrecord at $2"; exit 2; }

line=$(table | while IFS='|' read -r name rest; do [ "$(trim "$name")" = "$row" ] && echo "$rest"; done)
[ -n "$line" ] || { echo "no row $row"; exit 2; }
columns=(needs setups argument_words input expected_status expected_passwd expected_mode expected_owner
  expected_stdout expected_left expected_reason)
IFS='|' read -r "${columns[@]}" <<<"$line"
for v in "${columns[@]}"; do printf -v $v '%s' "$(trim "${!v}")"; done

case $needs in
  root) [ "$(id -u)" = 0 ] || skip "the row needs root" ;;
  mount)
    [ "$(id -u)" = 0 ] || skip "the row mounts a file system: it needs root"
    # The row's mounts are in a mount namespace of its own, and vanish
    # with it.
    if [ -z "${PWRECORD_WRITE_TEST_NAMESPACE-}" ]; then
      unshare -m --propagation private true 2> /dev/null || skip "no mount namespace can be made here"
      PWRECORD_WRITE_TEST_NAMESPACE=1 exec unshare -m --propagation private bash "$0" "$@"
    fi
    ;;
esac

# Every directory of the test is open to the user nobody, whom some rows need.
scratch_root=$(mktemp -d "${TMPDIR:-/tmp}/pwrecord-write.XXXXXX") || exit 2
chmod 755 "$scratch_root"
# (A race's attacker is stopped, and the mounts of the row's taken away
# first, or their directories cannot be.)
mounted= attacker= fuse_server=
trap 'cd /; [ -z "$attacker" ] || kill $attacker; for m in $mounted; do umount -l "$m"; done
  [ -z "$fuse_server" ] || { kill $fuse_server 2> /dev/null; wait $fuse_server; }; rm -rf "$scratch_root"' EXIT
scratch=$scratch_root/$row
mkdir "$scratch" && cd "$scratch" || exit 2
chmod 755 .
# run: what the run leaves beside DIR (its output, a race's files), not
# counted among the files outside DIR that must not change.
mkdir dir elsewhere run && chmod 755 dir run
printf 'root only\n' > root-only && chmod 600 root-only

# The owner column's user:group as numbers; me is the user the program runs
# as (runner).
owner_ids() {
  local user=${1%:*} group=${1#*:}
  case $user in me) user=$(id -u "$runner") ;; *[!0-9]*) user=$(id -u "$user") ;; esac
  case $group in me) group=$(id -g "$runner") ;; *[!0-9]*) group=$(getent group "$group" | cut -d: -f3) ;; esac
  echo "$user:$group"
}
# Succeeds if file $1 has an access control list beyond its mode.
has_acl() {
  if command -v getfacl > /dev/null; then
    [ -n "$(getfacl -s -p -- "$1" 2> /dev/null)" ]
  elif [ -x /usr/bin/python3 ]; then
    /usr/bin/python3 -c 'import os, sys; os.getxattr(sys.argv[1], "system.posix_acl_access", follow_symlinks=False)' \
      "$1" 2> /dev/null
  else
    return 1
  fi
}
needs_acl_tools() { command -v setfacl > /dev/null && command -v getfacl > /dev/null || skip "setfacl is not installed (Debian: acl)"; }
needs_race_tools() {
  command -v setpriv > /dev/null || skip "the race needs setpriv (Debian: util-linux)"
  [ -x /usr/bin/python3 ] || skip "the race needs /usr/bin/python3 (Debian: python3)"
}

# The setups. They run in the scratch directory, where dir is the directory DIR;
# dir_arg is what ARGUMENTS' DIR becomes, file_arg what FILE becomes.
old_same() { printf 'secret\n' | "$pwrecord" > "$dir/passwd"; chmod 600 "$dir/passwd"; }
old_other() { printf 'old one\n' | "$pwrecord" > "$dir/passwd"; chmod 600 "$dir/passwd"; }
mode_644() { chmod 644 "$dir/passwd"; }
mode_640() { chmod 640 "$dir/passwd"; }
owned_by_nobody() { chown nobody "$dir/passwd"; }
group_nogroup() { chgrp nogroup "$dir/passwd"; }
# An entry for nobody, masked: the mode stays 600, and only the list
# tells the file from one that is kept.
acl_on_passwd() { needs_acl_tools && setfacl -n -m u:nobody:r,m::- "$dir/passwd" && has_acl "$dir/passwd"; }
# -i FILE: the password in FILE, another on standard input.
input_file() { printf -- "$input" > password && file_arg=$PWD/password stdin_input='not this one\n'; }
# A mounted Kubernetes Secret: the key a symlink into ..data, itself a
# symlink to the directory of the Secret's current version.
input_secret_volume() {
  mkdir -p secret/..2026_01_01_00_00_00.000000001 && printf -- "$input" > secret/..2026_01_01_00_00_00.000000001/password &&
    ln -s ..2026_01_01_00_00_00.000000001 secret/..data && ln -s ..data/password secret/password &&
    file_arg=$PWD/secret/password stdin_input='not this one\n'
}
input_missing() { file_arg=$PWD/password stdin_input='not this one\n'; }
# Nobody writes to it: a program that opens it to read waits for ever.
input_fifo() { mkfifo password && file_arg=$PWD/password stdin_input='not this one\n' limit=5; }
# A writer of the password waits for the program to open it (in run, as
# the pipe's times change with the write).
input_fifo_with_writer() {
  mkfifo run/password && file_arg=$PWD/run/password stdin_input='not this one\n' limit=5
  (printf -- "$input" > run/password) 2> /dev/null &
  background+=($!)
}
input_directory() { mkdir password && file_arg=$PWD/password stdin_input='not this one\n'; }
# The input as one message on standard input (run_with_messages): of a
# seqpacket or datagram socket, or of a pipe in packet mode.
needs_messages() { [ -x /usr/bin/python3 ] || skip "the messages need /usr/bin/python3 (Debian: python3)"; run=run_with_messages; }
input_seqpacket() { needs_messages && message_kind=seqpacket; }
input_datagram() { needs_messages && message_kind=datagram; }
input_packet_pipe() { needs_messages && message_kind=packet_pipe; }
# A second message after the first, which holds the row's input.
second_message() { second_message='x\n'; }
# A name with a line feed in it: no such user, group or file.
name_with_line_feed() { name_arg=$'no\nsuch'; }
# DIR with a line feed in its name, writable by its group.
dir_with_line_feed() {
  dir=$PWD/$'new\ndir' dir_arg=$PWD/$'new\ndir' dir_shown=$PWD/'new\ndir'
  mkdir "$dir" && chmod 770 "$dir"
}
# The old file holds the record, and a byte more.
more_after_record() { printf x >> "$dir/passwd"; }
dir_through_symlink() { ln -s dir via; dir_arg=$PWD/via; }
# A relative DIR is the working directory's, never one that CDPATH names.
relative_dir_with_cdpath() { mkdir -p decoy/dir && dir_arg=dir run_env=(CDPATH=$PWD/decoy); }
dir_does_not_exist() { dir_arg=$dir/nothing; }
dir_not_a_directory() { : > "$dir/file"; dir_arg=$dir/file; }
passwd_a_directory() { mkdir "$dir/passwd"; }
passwd_symlink_to_directory() { ln -s ../elsewhere "$dir/passwd"; }
passwd_symlink_to_file() { ln -s ../root-only "$dir/passwd"; }
passwd_a_fifo() { mkfifo "$dir/passwd" && limit=5; }
dir_setgid_nogroup() { chgrp nogroup "$dir" && chmod 2755 "$dir"; }
dir_mode_770() { chmod 770 "$dir"; }
dir_mode_1777() { chmod 1777 "$dir"; }
dir_acl_for_nobody() { needs_acl_tools && setfacl -m u:nobody:rwx "$dir"; }
# Entries made in DIR get an entry for nobody, which the password file
# must not keep.
dir_default_acl() { needs_acl_tools && setfacl -d -m u:nobody:r "$dir"; }
dir_owned_by_nobody() { chown nobody "$dir"; }
# DIR in a directory parent, which the setup then changes.
dir_in_parent() { mkdir -p parent/dir && chmod 755 parent parent/dir && dir=$PWD/parent/dir dir_arg=$PWD/parent/dir; }
parent_owned_by_nobody() { dir_in_parent && chown nobody parent; }
parent_mode_775() { dir_in_parent && chmod 775 parent; }
parent_mode_777() { dir_in_parent && chmod 777 parent; }
parent_mode_1777() { dir_in_parent && chmod 1777 parent; }
# DIR named through a symlink that OWNER made in a directory of OWNER's: the
# link leads to a directory only root can write, but OWNER could have made it
# lead anywhere.
symlink_by_nobody() {
  mkdir home && ln -s ../dir home/conf && chown -h nobody home home/conf && dir_arg=$PWD/home/conf
}
# DIR named through a symlink of another user's in a directory of root's.
symlink_of_nobody() { ln -s dir via && chown -h nobody via && dir_arg=$PWD/via; }
# Each way alone that lets others than the owner write a directory: the other
# bits (group's r-x), and an entry of the access control list, for DIR and
# for a directory above it.
dir_mode_757() { chmod 757 "$dir"; }
parent_mode_757() { dir_in_parent && chmod 757 parent; }
parent_acl_for_nobody() { dir_in_parent && needs_acl_tools && setfacl -m u:nobody:rwx parent; }
# A symlink of the user's own whose path passes a directory that anyone can
# write, not sticky: a walk that let the kernel follow it would not see that
# directory.
symlink_past_open_directory() {
  mkdir -p open/dir && chmod 777 open && chmod 755 open/dir && ln -s open/dir via &&
    dir=$PWD/open/dir dir_arg=$PWD/via
}
# The program runs as an ordinary user: as root, as nobody, in a DIR of
# nobody's with its files (OWNER and the test's user need nothing more).
as_ordinary_user() {
  [ "$(id -u)" = 0 ] || return 0
  command -v setpriv > /dev/null || skip "the row runs the program as nobody with setpriv (Debian: util-linux)"
  chown -R nobody:nogroup "$dir" && run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups) runner=nobody &&
    # A copy of the program, of the pwrecord it is given and of the library
    # a writer of a script imports, where nobody may read and run them (the
    # build's directory and the sources' may be root's alone).
    cp "$program" run/pwrecord-write && cp "$pwrecord" run/pwrecord && chmod 755 run/pwrecord-write run/pwrecord &&
    program=$PWD/run/pwrecord-write && export PWRECORD_WRITE_TEST_PWRECORD=$PWD/run/pwrecord &&
    if [ -n "${PWRECORD_WRITE_TEST_LIBRARY-}" ]; then
      cp -R "$PWRECORD_WRITE_TEST_LIBRARY" run/library && chmod -R a+rX run/library &&
        export PWRECORD_WRITE_TEST_LIBRARY=$PWD/run/library
    fi
}
umask_0777() { run_umask=0777; }
umask_0700() { run_umask=0700; }
umask_0277() { run_umask=0277; }
# What a run killed by SIGKILL left: its directory, mode 700, holding its new
# file (a file system without O_TMPFILE names it at once).
leftover() {
  mkdir -m 700 "$dir/passwd.Killed" && printf 'old one\n' | "$pwrecord" > "$dir/passwd.Killed/passwd" &&
    chown -R "$runner": "$dir/passwd.Killed"
}
# Entries under names of that kind, or nearly, that no run left: a file, a
# symlink to a directory that would pass for a leftover, directories of the
# user's that others can read or its group alone, one that holds more than a
# run leaves, and directories whose names have five letters, seven, or a
# letter that no run's name has.
named_like_leftovers() {
  mkdir -m 700 decoy && : > decoy/passwd && ln -s ../decoy "$dir/passwd.Link00" && : > "$dir/passwd.File00" &&
    mkdir -m 755 "$dir/passwd.Open00" && : > "$dir/passwd.Open00/passwd" &&
    mkdir -m 750 "$dir/passwd.Group0" && : > "$dir/passwd.Group0/passwd" &&
    mkdir -m 700 "$dir/passwd.Extra0" "$dir/passwd.Short" "$dir/passwd.Longer0" "$dir/passwd.Bad+00" &&
    : > "$dir/passwd.Extra0/passwd" && : > "$dir/passwd.Extra0/other" &&
    kept+=(passwd.Link00 passwd.File00 passwd.Open00 passwd.Group0 passwd.Extra0 passwd.Short passwd.Longer0 passwd.Bad+00)
}
leftover_of_nobody() {
  mkdir -m 700 "$dir/passwd.OfNbdy" && : > "$dir/passwd.OfNbdy/passwd" && chown -R nobody "$dir/passwd.OfNbdy" &&
    kept+=(passwd.OfNbdy)
}
# Held where its new file is named in its directory, before the rename, while
# another run writes the file: the held run's directory, locked, must stay.
# (A sanitizer build's leak check cannot run under a tracer: it is off
# there.)
under_strace() { export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0; }
held_run() {
  command -v strace > /dev/null || skip "the row holds the run under strace (Debian: strace)"
  strace -qq -o /dev/null true 2> /dev/null || skip "strace cannot trace here: ptrace is refused"
  run=run_held
  under_strace
}
# A file system mounted over DIR/passwd, just before the run and taken away
# after it (the row's checks then see what is under it): a tmpfs, a bind
# mount of the root-only file, and FUSE whose daemon never answers, so that
# whatever asks it waits for ever.
mount_tmpfs_over_passwd() { run=run_with_mount mount_kind=tmpfs limit=5; }
bind_mount_over_passwd() { run=run_with_mount mount_kind=bind limit=5; }
fuse_mount_over_passwd() {
  [ -c /dev/fuse ] || skip "no /dev/fuse for the FUSE mount"
  run=run_with_mount mount_kind=fuse limit=5
}
# A kernel without openat2, as strace makes it; and one without statx
# either, or before Linux 5.8 (whose statx does not tell a mount point):
# another device tells it then (a bind mount of the same file system, or
# a FUSE mount, which the look would ask, would not show).
without_openat2() {
  command -v strace > /dev/null || skip "the row fails openat2 with strace (Debian: strace)"
  wrapper=(strace -qq -o /dev/null -e trace=openat2 -e inject=openat2:error=ENOSYS)
  under_strace
}
without_statx() {
  command -v strace > /dev/null || skip "the row fails openat2 and statx with strace (Debian: strace)"
  wrapper=(strace -qq -o /dev/null -e trace=openat2,statx -e inject=openat2:error=ENOSYS -e inject=statx:error=ENOSYS)
  under_strace
}
hangup_during_run() { run=run_with_signal signal=HUP; }
interrupt_during_run() { run=run_with_signal signal=INT; }
term_during_run() { run=run_with_signal signal=TERM; }
# A FUSE file system over $1 that mirrors run/mirrored, a directory of root's,
# run for user $2 (its user_id in /proc/self/mountinfo), named $3 if given: its daemon,
# fuse_mirror (tests/fuse_mirror.cpp, named by PWRECORD_WRITE_TEST_FUSE_MIRROR),
# says that root owns the directories, whoever runs it. It serves until the
# row ends.
fuse_mirror() {
  [ -x "${PWRECORD_WRITE_TEST_FUSE_MIRROR-}" ] ||
    skip "the row needs fuse_mirror (tests/fuse_mirror.cpp), built where libfuse3 is found (Debian: libfuse3-dev)"
  [ -c /dev/fuse ] || skip "no /dev/fuse to mount a FUSE file system with"
  mkdir -p run/mirrored && chmod 755 run/mirrored
  "$PWRECORD_WRITE_TEST_FUSE_MIRROR" run/mirrored "$1" "$2" ${3+"$3"} > run/fuse-mirror 2>&1 &
  fuse_server=$!
  local i
  for i in $(seq 500); do
    grep -qx mounted run/fuse-mirror && { mounted=$1; return 0; }
    kill -0 $fuse_server 2> /dev/null || break
    sleep 0.01
  done
  echo "no FUSE file system over $1: $(cat run/fuse-mirror)"
  return 1
}
fuse_of_root() { fuse_mirror "$dir" 0; }
fuse_of_nobody() { fuse_mirror "$dir" 65534; }
# A source that holds the text of root's user_id, as fusermount's fsname=
# lets any user give.
fuse_of_nobody_named_as_root() { fuse_mirror "$dir" 65534 x,user_id=0; }
parent_on_fuse_of_nobody() {
  dir_in_parent && mkdir -p run/mirrored/dir && chmod 755 run/mirrored run/mirrored/dir && fuse_mirror "$PWD/parent" 65534
}
race_with_owner() { needs_race_tools && chown nobody "$dir" && run=run_with_race; }
race_with_owner_fifo() { needs_race_tools && chown nobody "$dir" && mkfifo "$dir/passwd" && run=run_with_fifo_race limit=5; }
stdout_full() { [ -w /dev/full ] || skip "no /dev/full"; stdout_to=/dev/full; }
# DIR on a file system of its own, with the old file.
dir_on_tmpfs() {
  mount -t tmpfs -o size=$1,mode=755 pwrecord-write-test "$dir" && mounted=$dir && old_other
}
# Full: a filler takes every page left, which a new file of 8 bytes, its
# page first, cannot get. (tmpfs counts pages: a file of a few bytes
# would fit in the filler's last page if it were partial, so the filler
# is made of whole pages, and a probe shows the write failing.)
full_file_system() {
  dir_on_tmpfs 64k || return 1
  dd if=/dev/zero of="$dir/filler" bs=4096 2> /dev/null
  [ $(($(stat -c %s "$dir/filler") % 4096)) = 0 ] || { echo "the filler ends in a partial page"; return 1; }
  if printf 12345678 > "$dir/probe" 2> /dev/null; then
    echo "a write of 8 bytes still succeeds on the full file system"
    return 1
  fi
  rm -f "$dir/probe"
}
read_only_file_system() { dir_on_tmpfs 64k && mount -o remount,ro "$dir"; }
# DIR an overlay of layers on two other file systems (no xino), the old
# file in the lower one: a file there has the device of its layer, not the
# overlay's, and is no mount point all the same.
dir_on_overlay() {
  mkdir run/lower run/upper && mount -t tmpfs -o mode=755 pwrecord-write-test run/lower &&
    mounted="$PWD/run/lower" && mount -t tmpfs -o mode=755 pwrecord-write-test run/upper &&
    mounted="$mounted $PWD/run/upper" && mkdir -m 755 run/upper/dir run/upper/work &&
    printf 'old one\n' | "$pwrecord" > run/lower/passwd && chmod 600 run/lower/passwd &&
    mount -t overlay -o lowerdir="$PWD/run/lower",upperdir="$PWD/run/upper/dir",workdir="$PWD/run/upper/work",xino=off \
      pwrecord-write-test "$dir" && mounted="$dir $mounted" &&
    [ "$(stat -c %d "$dir")" != "$(stat -c %d "$dir/passwd")" ] || { echo "the overlay gives its file its own device"; return 1; }
}

# The command $@ as the row runs the program: under its umask, as its user.
as_the_row_runs() { umask "$run_umask" && exec "${run_as[@]}" env "${run_env[@]}" "$@"; }
# Runs the program once: status, and run/out (unless stdout_to names
# another file) and run/err.
run_once() {
  : > run/out
  # (A program that ends before it reads, as with --help, is no failure
  # of the writer's.)
  ({ trap "" PIPE; printf -- "$stdin_input" 2> /dev/null || :; } |
    (as_the_row_runs timeout -k 1 "$limit" "${wrapper[@]}" "$program" "${arguments[@]}") > "$stdout_to" 2> run/err)
  status=$?
  if [ $status = 124 ] || [ $status = 137 ]; then bad "the run did not end within $limit s"; fi
}
# Runs the program with standard input the reading end of a socket pair or
# a pipe in packet mode, in which the input waits as one message (and
# second_message as another), then the end of input.
run_with_messages() {
  printf -- "$stdin_input" > run/message && printf -- "$second_message" > run/second
  (timeout -k 1 "$limit" /usr/bin/python3 - "$message_kind" run/message run/second "$program" "${arguments[@]}" \
    > "$stdout_to" 2> run/err << 'PY'
import os, socket, subprocess, sys
kind, first, second, *command = sys.argv[1:]
messages = [open(name, "rb").read() for name in (first, second)]
messages = [messages[0]] + [m for m in messages[1:] if m]
if kind == "packet_pipe":
    reading, writing = os.pipe2(os.O_DIRECT)
    for message in messages:
        os.write(writing, message)
    os.close(writing)
else:
    pair = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET if kind == "seqpacket" else socket.SOCK_DGRAM)
    for message in messages:
        pair[1].send(message)
    if kind == "datagram":
        pair[1].send(b"")  # a datagram socket has no end: an empty message is one
    pair[1].close()
    reading = pair[0].detach()
sys.exit(subprocess.run(command, stdin=reading).returncode)
PY
  )
  status=$?
  if [ $status = 124 ] || [ $status = 137 ]; then bad "the run did not end within $limit s"; fi
}
descendants() {
  local child
  for child in $(pgrep -P "$1"); do echo "$child" && descendants "$child"; done
}
# The run stopped (strace's SIGSTOP) once it has asked whether a signal is
# pending, just before its rename: its directory then holds its new file, and
# it holds the directory's lock. Meanwhile another run writes another record,
# which must leave that directory, mode 700 and the runner's whatever the
# umask; then the held run goes on and must end as the row says.
run_held() {
  local tracer tracee i state="" directory="" name
  : > run/out
  (printf -- "$stdin_input" |
    (as_the_row_runs strace -qq -o /dev/null -e trace=rt_sigpending -e inject=rt_sigpending:signal=STOP \
      "$program" "${arguments[@]}") > run/out 2> run/err) &
  tracer=$!
  for i in $(seq 500); do
    for tracee in $(descendants $tracer); do
      [ "$(cat /proc/$tracee/comm 2> /dev/null)" = "$(basename "$program" | cut -c1-15)" ] || continue
      read -r state < /proc/$tracee/stat && state=${state##*) } state=${state%% *}
      [ "$state" = t ] || [ "$state" = T ] && break 2
    done
    sleep 0.01
  done
  if [ "$state" != t ] && [ "$state" != T ]; then
    bad "the run was not held"
  else
    for name in $(ls -A "$dir"); do
      [ -e "$dir/$name/passwd" ] && directory=$name
    done
    if [ -z "$directory" ]; then
      bad "the held run has no directory holding its file in DIR"
    else
      [ "$(stat -c '%a %U' "$dir/$directory")" = "700 $runner" ] ||
        bad "the held run's directory is $(stat -c '%a %U' "$dir/$directory"), not 700 $runner"
      (printf 'second\n' | (as_the_row_runs timeout -k 1 "$limit" "$program" "${arguments[@]}")) \
        > run/second-out 2> run/second-err ||
        bad "the second run failed: $(cat run/second-out run/second-err)"
      [ "$(od -An -tx1 "$dir/passwd")" = "$(printf 'second\n' | "$pwrecord" | od -An -tx1)" ] ||
        bad "the second run did not write its record"
      [ -e "$dir/$directory/passwd" ] || bad "the second run removed the held run's directory $directory or its file"
    fi
    kill -CONT $tracee
  fi
  wait $tracer
  status=$?
}
# A mount over DIR/passwd of kind mount_kind (see mount_tmpfs_over_passwd)
# during the run alone. Where the run asked the mounted file system,
# FUSE's never answers: the run is killed when its time is up.
run_with_mount() {
  local passwd=$dir/passwd holder="" i
  case $mount_kind in
    tmpfs) mount -t tmpfs -o size=64k pwrecord-write-test "$passwd" ;;
    bind) mount --bind "$scratch/root-only" "$passwd" ;;
    fuse)
      (exec 3<> /dev/fuse && mount -i -t fuse -o fd=3,rootmode=100644,user_id=0,group_id=0 pwrecord-write-test \
        "$passwd" && exec sleep 600) &
      holder=$!
      for i in $(seq 300); do
        grep -q " $passwd fuse" /proc/self/mountinfo 2> /dev/null && break
        sleep 0.01
      done
      ;;
  esac
  grep -q " $passwd " /proc/self/mountinfo || { bad "nothing is mounted over $passwd"; return; }
  mounted=$passwd
  run_once
  umount -l "$passwd" && mounted=
  [ -z "$holder" ] || { kill $holder; wait $holder 2> /dev/null; }
}
# Succeeds once process $1 sleeps in a system call on its standard input
# (or merely sleeps, where its system call cannot be read).
waits_for_input() {
  local stat syscall
  read -r stat < /proc/$1/stat 2> /dev/null || return 1
  stat=${stat##*) }
  [ "${stat%% *}" = S ] || return 1
  read -r -a syscall < /proc/$1/syscall 2> /dev/null || return 0
  [ "${syscall[1]-}" = 0x0 ]
}
# A signal while the program waits for its input: sent once it waits (or
# after 3 s). The program starts with the signals' default actions, which
# a command that bash starts in the background would not have for INT.
run_with_signal() {
  env --default-signal=INT true 2> /dev/null || skip "env cannot give a command the default action of a signal"
  mkfifo run/input
  env --default-signal=HUP,INT,TERM "$program" "${arguments[@]}" < run/input > run/out 2> run/err &
  local pid=$! writer i
  sleep 60 > run/input &
  writer=$!
  for i in $(seq 300); do
    waits_for_input $pid && break
    sleep 0.01
  done
  kill -$signal $pid
  for i in $(seq 500); do
    kill -0 $pid 2> /dev/null || break
    sleep 0.01
  done
  kill -0 $pid 2> /dev/null && { bad "still running 5 s after $signal"; kill -KILL $pid; }
  wait $pid
  status=$?
  kill $writer
  wait $writer 2> /dev/null
}
# The races: a process of OWNER, which can write DIR, works in DIR while
# the program runs there many times, with another password each time.
# Starts the attacker, run/attacker.py as nobody with arguments $@, and
# waits for it to be at work (it makes the file run/side/ready).
start_attacker() {
  mkdir run/side && chown nobody run/side
  setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 run/attacker.py "$@" &
  attacker=$!
  local i
  for i in $(seq 500); do [ -e run/side/ready ] && return; sleep 0.01; done
  bad "the attacker did not start"
}
stop_attacker() { kill $attacker; wait $attacker 2> /dev/null; attacker=; }
# Each new entry of DIR but passwd, as soon as inotify tells of it, is
# swapped for a symlink to the root-only file. (passwd is OWNER's to
# replace in OWNER's directory; the entries that the program makes are not.)
# Each run must write the record into a regular file of its own and leave
# the root-only file as it was. (The attacker wins the moment between a
# name given to the new file and its rename once in some tens of runs.)
run_with_race() {
  cat > run/attacker.py << 'PY'
import ctypes, os, struct, sys
directory, side, target = (os.fsencode(a) for a in sys.argv[1:4])
libc = ctypes.CDLL(None, use_errno=True)
events = libc.inotify_init()
IN_CREATE = 0x100
if events < 0 or libc.inotify_add_watch(events, directory, IN_CREATE) < 0:
    sys.exit("inotify: " + os.strerror(ctypes.get_errno()))
# The symlink is made before each event, so that the swap is one rename.
link = os.path.join(side, b"link")
os.symlink(target, link)
open(os.path.join(side, b"ready"), "w").close()
log = open(os.path.join(side, b"swapped"), "ab", buffering=0)
while True:
    data = os.read(events, 65536)
    at = 0
    while at < len(data):
        length = struct.unpack_from("I", data, at + 12)[0]
        name = data[at + 16:at + 16 + length].rstrip(b"\0")
        at += 16 + length
        if name == b"passwd":
            continue
        try:
            os.rename(link, directory + b"/" + name)
            log.write(name + b"\n")
        except OSError:
            pass
        try:
            os.symlink(target, link)
        except OSError:
            pass
PY
  start_attacker "$dir" "$PWD/run/side" "$PWD/root-only"
  local i statuses="" record name swapped=0
  for i in $(seq 150); do
    input="race $i\n"
    stdin_input=$input
    run_once
    statuses="$statuses $status"
    record=$(printf -- "$input" | "$pwrecord" | od -An -tx1)
    [ "$status" = 0 ] && [ "$(cat run/out)" = changed ] && [ ! -s run/err ] ||
      { bad "run $i: status $status, output $(cat run/out)"; cat run/err; break; }
    [ "$(stat -c '%u:%g %a' root-only)" = "$root_only_before" ] && [ "$(cat root-only)" = "root only" ] ||
      { bad "run $i: the root-only file became $(stat -c '%u:%g %a' root-only), holding $(od -An -c root-only | head -1)"; break; }
    [ -f "$dir/passwd" ] && [ ! -L "$dir/passwd" ] && [ "$(od -An -tx1 "$dir/passwd")" = "$record" ] ||
      { bad "run $i: $dir/passwd is a $(stat -c %F "$dir/passwd"), holding $(od -An -tx1 "$dir/passwd" | head -1)"; break; }
  done
  stop_attacker
  # The symlinks that the attacker made of names the program had already
  # renamed are the attacker's, not left by the program.
  while read -r name; do
    if [ -L "$dir/$name" ] && [ "$(readlink "$dir/$name")" = "$PWD/root-only" ]; then rm "$dir/$name"; fi
    swapped=$((swapped + 1))
  done < <(sort -u run/side/swapped)
  echo "$i runs, exit statuses:$statuses; the attacker swapped $swapped entries"
  # Every run must end the same way: the row's checks see the last.
  status=$(tr ' ' '\n' <<<"$statuses" | sort -u | tr -d '\n')
}
# DIR/passwd swapped for a named pipe, which nobody writes to, or for a
# regular file of OWNER's, every few milliseconds, before the runs and
# during them. No run may wait on the pipe: each ends in time, having
# refused it or written the file. The row's status is 0 when every run
# did.
run_with_fifo_race() {
  cat > run/attacker.py << 'PY'
import os, random, signal, stat, sys, time
file, side = sys.argv[1:3]
new = os.path.join(side, "new")
stopped = False
def stop(*_):
    global stopped
    stopped = True
signal.signal(signal.SIGTERM, stop)
def swap(fifo):
    try:
        if fifo:
            os.mkfifo(new)
        else:
            with open(new, "w") as f:
                f.write("12345678")
        os.rename(new, file)
    except OSError:
        pass
open(os.path.join(side, "ready"), "w").close()
while not stopped:
    time.sleep(random.random() * 0.004)
    try:
        swap(not stat.S_ISFIFO(os.lstat(file).st_mode))
    except OSError:
        pass
# It ends with the pipe in place.
swap(True)
PY
  start_attacker "$dir/passwd" "$PWD/run/side"
  local i statuses="" written=0
  for i in $(seq 50); do
    input="race $i\n"
    stdin_input=$input
    run_once
    statuses="$statuses $status"
    case $status in
      0) [ "$(cat run/out)" = changed ] && [ ! -s run/err ] || bad "run $i: status 0, output $(cat run/out) $(cat run/err)"
         written=$((written + 1)) ;;
      1) [ ! -s run/out ] && [ "$(wc -l < run/err)" = 1 ] && grep -q "^pwrecord-write $dir_arg: .*; no password file written\$" run/err ||
           bad "run $i: refused, with output $(cat run/out) $(cat run/err)" ;;
      *) bad "run $i: status $status"; cat run/err; break ;;
    esac
  done
  stop_attacker
  echo "$i runs, exit statuses:$statuses; $written wrote the file"
  status=0
  : > run/out
  : > run/err
}

dir=$PWD/dir dir_arg=$PWD/dir dir_shown= file_arg= name_arg= run=run_once run_env=() stdin_input=$input limit=20
stdout_to=run/out background=() message_kind= second_message=
run_umask=$(umask) run_as=() runner=$(id -un) wrapper=() kept=()
root_only_before=$(stat -c '%u:%g %a' root-only)
passwd_at_root=absent
[ -e /passwd ] && passwd_at_root=present
for setup in $setups; do $setup || { echo "setup $setup failed"; exit 2; }; done
old_bytes="" old_inode=""
if [ -f "$dir/passwd" ] && [ ! -L "$dir/passwd" ]; then
  old_bytes=$(od -An -tx1 "$dir/passwd")
  old_inode=$(stat -c %i "$dir/passwd")
fi
arguments=()
for word in $argument_words; do
  case $word in
    DIR) arguments+=("$dir_arg") ;;
    EMPTY) arguments+=("") ;;
    FILE) arguments+=("$file_arg") ;;
    NAME) arguments+=("$name_arg") ;;
    *) arguments+=("$word") ;;
  esac
done
# Every file outside DIR, and DIR itself without its times.
outside() {
  find "$scratch" \( -path "$dir" -printf '%p %y %m %U:%G\n' -prune \) -o \( -path "$scratch/run" -prune \) -o \
    -printf '%p %y %m %U:%G %s %C@\n'
}
outside_before=$(outside)
# The entries of others in DIR that the row names, and what is in them.
kept_state() {
  local name
  for name in "${kept[@]}"; do
    echo "$name:"
    find "$dir/$name" -printf '%P %y %m %U:%G %s %i %l\n' 2> /dev/null || echo gone
  done
}
kept_before=$(kept_state)

$run
for pid in "${background[@]}"; do kill $pid 2> /dev/null; wait $pid 2> /dev/null; done
echo "status $status; standard output: $(cat run/out); standard error:"
cat run/err

[ "$status" = "$expected_status" ] || bad "exit status $status, expected $expected_status"
case $expected_stdout in
  usage) [ "$(head -n 1 run/out)" = "usage: pwrecord-write [-g GROUP] [-i FILE] [-n] DIR [OWNER]" ] &&
    [ "$(wc -l < run/out)" -gt 1 ] || bad "standard output is not the usage line and the help" ;;
  version)
    command -v readelf > /dev/null || skip "the version row reads the program's note with readelf (Debian: binutils)"
    version=$(readelf -n "$program" | sed -n 's/.*"name":"pwrecord","version":"\([^"]*\)".*/\1/p')
    [ -n "$version" ] && [ "$(cat run/out)" = "pwrecord-write $version" ] ||
      bad "standard output '$(cat run/out)', not pwrecord-write and the note's version '$version'" ;;
  *) [ "$(cat run/out)" = "$expected_stdout" ] || bad "standard output '$(cat run/out)', expected '$expected_stdout'" ;;
esac
# What pwrecord says of the input: nothing, or that it truncated it.
warning=$(printf -- "$input" | "$pwrecord" 2>&1 > /dev/null)
nl=$'\n'
if [ "$expected_status" = 0 ] || [ "$expected_status" = 3 ]; then
  [ "$(cat run/err)" = "$warning" ] || bad "standard error is not what pwrecord says of the input ('$warning')"
else
  [ "$expected_status" = 1 ] && end="; no password file written" || end="; the password file was written"
  # pwrecord's warning may come first, from a program that read that far.
  err=$(cat run/err)
  [ -n "$warning" ] && [ "${err%%"$nl"*}" = "$warning" ] && err=${err#"$warning"} && err=${err#"$nl"}
  first=${err%%"$nl"*} rest=
  [ "$first" = "$err" ] || rest=${err#*"$nl"}
  # A usage error names no DIR, and a usage line follows.
  case $expected_reason in
    "usage: "*) prefix="pwrecord-write: " expected_reason=${expected_reason#usage: }
       [[ $rest == "usage: pwrecord-write "* ]] || bad "no usage line after the message" ;;
    *) prefix="pwrecord-write ${dir_shown:-$dir_arg}: "
       [ -z "$rest" ] || bad "more on standard error than the message" ;;
  esac
  case $first in
    "$prefix"*"$end")
      reason=${first#"$prefix"}
      reason=${reason%"$end"}
      # Without the scratch directory's name, which holds the row's.
      reason=${reason//"$scratch"/}
      grep -Eqi -- "$expected_reason" <<<"$reason" || bad "the reason '$reason' does not match '$expected_reason'"
      ;;
    *) bad "standard error does not start with '${prefix}REASON$end'" ;;
  esac
fi

file=$dir/passwd
case $expected_passwd in
  input)
    if [ -f "$file" ] && [ ! -L "$file" ]; then
      [ "$(od -An -tx1 "$file")" = "$(printf -- "$input" | "$pwrecord" 2> /dev/null | od -An -tx1)" ] ||
        bad "the file holds $(od -An -tx1 "$file"), not what pwrecord alone writes for the input"
      [ "$(stat -c %h "$file")" = 1 ] || bad "the file has $(stat -c %h "$file") links"
      ! has_acl "$file" || bad "the file has an access control list: $(getfacl -c -p "$file" 2> /dev/null | tr '\n' ' ')"
    else
      bad "no password file"
    fi
    ;;
  old)
    [ "$(od -An -tx1 "$file")" = "$old_bytes" ] || bad "the old file changed: $(od -An -tx1 "$file")"
    [ "$(stat -c %i "$file")" = "$old_inode" ] || bad "the old file was replaced"
    ;;
  none) [ ! -e "$file" ] && [ ! -L "$file" ] || bad "there is a $file" ;;
  directory) [ -d "$file" ] && [ ! -L "$file" ] && [ -z "$(ls -A "$file")" ] || bad "$file is no longer an empty directory" ;;
  link) [ -L "$file" ] || bad "$file is no longer a symlink" ;;
  fifo) [ -p "$file" ] && [ ! -L "$file" ] || bad "$file is no longer a named pipe" ;;
esac
if [ -n "$expected_mode" ]; then
  [ "$(stat -c %a "$file")" = "$expected_mode" ] || bad "mode $(stat -c %a "$file"), expected $expected_mode"
  [ "$(stat -c %u:%g "$file")" = "$(owner_ids "$expected_owner")" ] ||
    bad "owner $(stat -c %u:%g "$file"), expected $(owner_ids "$expected_owner") ($expected_owner)"
fi
left=$(LC_ALL=C ls -A "$dir" 2> /dev/null | tr '\n' ' ')
[ "$(trim "$left")" = "$expected_left" ] || bad "left in DIR: '$left', expected '$expected_left'"
[ "$(kept_state)" = "$kept_before" ] || { bad "entries of others in DIR changed:"; diff <(echo "$kept_before") <(kept_state); }
[ "$(outside)" = "$outside_before" ] || { bad "files outside DIR changed:"; diff <(echo "$outside_before") <(outside); }
[ -z "$(ls -A elsewhere)" ] || bad "files appeared in the directory a symlink points to: $(ls -A elsewhere)"
[ "$(stat -c '%u:%g %a' root-only)" = "$root_only_before" ] && [ "$(cat root-only)" = "root only" ] ||
  bad "the root-only file changed: $(stat -c '%u:%g %a' root-only), $(od -An -c root-only | head -1)"
if [ $passwd_at_root = absent ] && [ -e /passwd ]; then
  bad "the run wrote /passwd"
  rm -f /passwd
fi
[ $failed = 0 ] || exit 1
echo passed
