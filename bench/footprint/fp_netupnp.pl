#!/usr/bin/perl
# The footprint benchmark's control point on Perl Net::UPnP: its search
# (blocking, as its documentation shows), SUBSCRIBE to AVTransport and
# RenderingControl sent with its own HTTP client (it has no eventing of its
# own), a NOTIFY listener that answers 200 between the calls, and a
# blocking GetVolume to every renderer once a second. After SECONDS it
# prints one JSON line:
#
#   fp_netupnp.pl LOCAL_IPV4 SECONDS
#   {"found": N, "ok": N, "errors": N, "events": N}
#
# events counts the NOTIFYs answered: the sign that the subscriptions took.
use strict;
use warnings;
use IO::Select;
use IO::Socket::INET;
use Net::UPnP::ControlPoint;
use Net::UPnP::HTTP;
use Time::HiRes qw(clock_gettime CLOCK_MONOTONIC);

my ($local, $seconds) = @ARGV;
die "usage: $0 LOCAL_IPV4 SECONDS\n" unless defined $seconds;
my $end = clock_gettime(CLOCK_MONOTONIC) + $seconds;
my $RC = 'urn:schemas-upnp-org:service:RenderingControl:1';
my $AVT = 'urn:schemas-upnp-org:service:AVTransport:1';

my $listener = IO::Socket::INET->new(LocalAddr => $local, LocalPort => 0, Listen => 64,
                                     ReuseAddr => 1) or die "no listener: $!\n";
my $callback = "<http://$local:" . $listener->sockport() . "/>";
my $select = IO::Select->new($listener);
my $events = 0;

# Answers the NOTIFYs that arrive within $wait seconds; each read is
# bounded in size and time.
sub serve_notifies {
    my ($wait) = @_;
    my $until = clock_gettime(CLOCK_MONOTONIC) + $wait;
    my $left = $wait;
    do {  # one look even when there is no time to wait
        for my $ready ($select->can_read($left > 0 ? $left : 0)) {
            my $conn = $listener->accept() or next;
            my ($text, $need) = ('', undef);
            my $one = IO::Select->new($conn);
            while (length($text) < 65536 && $one->can_read(2)) {
                last unless sysread($conn, $text, 4096, length $text);
                if (!defined $need && $text =~ /\r\n\r\n/) {
                    my $cl = $text =~ /^Content-Length:\s*(\d+)/mi ? $1 : 0;
                    $need = $-[0] + 4 + $cl;
                }
                last if defined $need && length($text) >= $need;
            }
            $events++ if $text =~ /^NOTIFY /;
            syswrite($conn, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            close($conn);
        }
        $left = $until - clock_gettime(CLOCK_MONOTONIC);
    } while ($left > 0);
}

# The service's URL for this element ("controlURL", "eventSubURL") made
# absolute against the description's address, as getposturl does.
sub absolute {
    my ($dev, $url) = @_;
    return $url if $url =~ m{^http://}i;
    my ($hostport) = $dev->getlocation() =~ m{^http://([^/]+)}i;
    return 'http://' . $hostport . ($url =~ m{^/} ? '' : '/') . $url;
}

my (%seen, @controls);
my ($ok, $errors) = (0, 0);
# Two searches, as the other control points search more than once: one
# window alone misses an answer or two when fifty come at once.
my @devices = map { Net::UPnP::ControlPoint->new()->search(
                        st => 'urn:schemas-upnp-org:device:MediaRenderer:1', mx => 2) } 1 .. 2;
for my $dev (@devices) {
    my $udn = $dev->getudn() // next;
    next if $seen{$udn}++;
    for my $service ($dev->getservicelist()) {
        my $type = $service->getservicetype();
        next unless $type eq $RC || $type eq $AVT;
        my $event = absolute($dev, $service->geteventsuburl());
        if ($event =~ m{^http://([0-9.]+):(\d+)(/.*)$}) {
            Net::UPnP::HTTP->new()->post($1, $2, 'SUBSCRIBE', $3,
                                         {CALLBACK => $callback, NT => 'upnp:event',
                                          TIMEOUT => 'Second-1800'}, '');
        }
        push @controls, $service if $type eq $RC;
        serve_notifies(0);
    }
}

while (clock_gettime(CLOCK_MONOTONIC) < $end) {
    my $tick = clock_gettime(CLOCK_MONOTONIC);
    for my $rc (@controls) {
        my $res = $rc->postcontrol('GetVolume', {InstanceID => 0, Channel => 'Master'});
        my $v = $res && $res->getstatuscode() == 200 ? $res->getargumentlist()->{'CurrentVolume'} : undef;
        if (defined $v && $v =~ /^\d+$/) { $ok++ } else { $errors++ }
        serve_notifies(0);
    }
    my $left = $tick + 1 - clock_gettime(CLOCK_MONOTONIC);
    $left = $end - clock_gettime(CLOCK_MONOTONIC) if $end - clock_gettime(CLOCK_MONOTONIC) < $left;
    serve_notifies($left) if $left > 0;
}
printf("{\"found\": %d, \"ok\": %d, \"errors\": %d, \"events\": %d}\n", scalar(@controls), $ok, $errors,
       $events);
