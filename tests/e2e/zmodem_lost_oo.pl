#!/usr/bin/perl
# A Zmodem sender whose closing "OO" is lost, as sz's often is when it exits on a
# pseudo-terminal: runs sz with the arguments given and hands on all it says but the "OO",
# then keeps the line open and silent for a minute and a half.
#   zmodem_lost_oo.pl sz -b FILE...
use strict;
use warnings;
use IPC::Open2;

# sz's progress would go on the line too.
open(STDERR, '>', '/dev/null') or die;
my $pid = open2(my $from_sz, my $to_sz, @ARGV);
binmode $_ for (\*STDIN, \*STDOUT, $from_sz, $to_sz);
my $sz_open = 1;
my $until = time + 90;
while (time < $until) {
    my $rin = '';
    vec($rin, fileno(STDIN), 1) = 1;
    vec($rin, fileno($from_sz), 1) = 1 if $sz_open;
    next unless select(my $rout = $rin, undef, undef, 0.5) > 0;
    if ($sz_open && vec($rout, fileno($from_sz), 1)) {
        my $n = sysread($from_sz, my $b, 65536);
        if (!$n) {
            $sz_open = 0;
            close $to_sz;
            waitpid($pid, 0);
            next;
        }
        syswrite(STDOUT, $b) unless $b eq 'OO';
    }
    if (vec($rout, fileno(STDIN), 1)) {
        my $n = sysread(STDIN, my $b, 65536);
        last unless $n;
        syswrite($to_sz, $b) if $sz_open;
    }
}
