#!/usr/bin/perl
# The Perl peer of the end-to-end benchmark: Net::UPnP's control point and
# services, used as its documentation shows. One mode per run; each
# prints one JSON line (see bench/peers/README.md for the protocol).
#
#   netupnp_peer.pl found UDN TIMEOUT_MS
#   netupnp_peer.pl getvolume DESCRIPTION_URL COUNT
#   netupnp_peer.pl play DESCRIPTION_URL MEDIA_URL TIMEOUT_MS
use strict;
use warnings;
use Net::UPnP::ControlPoint;
use Net::UPnP::Device;
use Net::UPnP::HTTP;
use Time::HiRes qw(clock_gettime CLOCK_MONOTONIC CLOCK_PROCESS_CPUTIME_ID);

my $RC = 'urn:schemas-upnp-org:service:RenderingControl:';
my $AVT = 'urn:schemas-upnp-org:service:AVTransport:';

sub rss_kib {
    open(my $f, '<', '/proc/self/status') or return 0;
    while (<$f>) { return $1 if /^VmRSS:\s+(\d+)/; }
    return 0;
}

# A device from its description URL, as search() builds it from an answer.
sub device_at {
    my ($url) = @_;
    $url =~ m{http://([0-9a-z.-]+)(?::(\d+))?(/.*)}i or return undef;
    my $res = Net::UPnP::HTTP->new()->post($1, $2 || 80, "GET", $3, "", "") or return undef;
    my $dev = Net::UPnP::Device->new();
    $dev->setssdp("HTTP/1.1 200 OK\r\nLOCATION: $url\r\n\r\n");
    $dev->setdescription($res->getcontent());
    return $dev;
}

# The device's service of this type, whatever its version: getservicebyname
# wants the exact type, and Rygel offers only version 2.
sub service_of {
    my ($dev, $prefix) = @_;
    for my $service ($dev->getservicelist()) {
        return $service if index($service->getservicetype(), $prefix) == 0;
    }
    return undef;
}

sub now { clock_gettime(CLOCK_MONOTONIC) }

my $mode = shift @ARGV // '';
if ($mode eq 'found') {
    my ($udn, $timeout_ms) = @ARGV;
    my $t0 = now();
    my $found = 0;
    # search() returns once no answer came for 2 x MX seconds.
    while (!$found && (now() - $t0) * 1000 < $timeout_ms) {
        for my $dev (Net::UPnP::ControlPoint->new()->search(
                         st => 'urn:schemas-upnp-org:device:MediaRenderer:1', mx => 1)) {
            $found = 1 if ($dev->getudn() // '') eq $udn;
        }
    }
    if ($found) { printf("{\"found_ms\": %.3f}\n", (now() - $t0) * 1000); }
    else { print "{\"error\": \"not found\"}\n"; }
} elsif ($mode eq 'getvolume') {
    my ($url, $count) = @ARGV;
    my $dev = device_at($url) or do { print "{\"error\": \"no description\"}\n"; exit 1 };
    my $rc = service_of($dev, $RC) or do { print "{\"error\": \"no RenderingControl\"}\n"; exit 1 };
    my (@samples, $errors);
    $errors = 0;
    my $c0 = clock_gettime(CLOCK_PROCESS_CPUTIME_ID);
    for (1 .. $count) {
        my $t0 = now();
        my $res = $rc->postcontrol('GetVolume', {InstanceID => 0, Channel => 'Master'});
        my $t1 = now();
        my $v = $res->getstatuscode() == 200 ? $res->getargumentlist()->{'CurrentVolume'} : undef;
        if (defined $v && $v =~ /^\d+$/) { push @samples, int(($t1 - $t0) * 1e6); }
        else { $errors++; }
    }
    my $cpu_us = (clock_gettime(CLOCK_PROCESS_CPUTIME_ID) - $c0) * 1e6;
    printf("{\"samples_us\": [%s], \"errors\": %d, \"cpu_us\": %.0f, \"rss_kib\": %d}\n",
           join(',', @samples), $errors, $cpu_us, rss_kib());
} elsif ($mode eq 'play') {
    my ($url, $media, $timeout_ms) = @ARGV;
    my $dev = device_at($url) or do { print "{\"error\": \"no description\"}\n"; exit 1 };
    # MediaRenderer's own calls ask for AVTransport:1 alone; its service
    # is called the same way here, for any version.
    my $avt = service_of($dev, $AVT) or do { print "{\"error\": \"no AVTransport\"}\n"; exit 1 };
    my $t0 = now();
    my $errors = 0;
    $errors++ if $avt->postcontrol('SetAVTransportURI', {InstanceID => 0, CurrentURI => $media,
                                                         CurrentURIMetaData => ''})->getstatuscode() != 200;
    $errors++ if $avt->postcontrol('Play', {InstanceID => 0, Speed => 1})->getstatuscode() != 200;
    my $state = '';
    while ($state ne 'PLAYING' && (now() - $t0) * 1000 < $timeout_ms) {
        my $res = $avt->postcontrol('GetTransportInfo', {InstanceID => 0});
        $state = $res->getargumentlist()->{'CurrentTransportState'} // '' if $res->getstatuscode() == 200;
    }
    my $ms = (now() - $t0) * 1000;
    $avt->postcontrol('Stop', {InstanceID => 0});
    if ($state eq 'PLAYING') { printf("{\"play_ms\": %.3f, \"errors\": %d}\n", $ms, $errors); }
    else { printf("{\"error\": \"not playing\", \"errors\": %d}\n", $errors + 1); }
} else {
    print STDERR "usage: $0 found UDN TIMEOUT_MS | getvolume URL COUNT | play URL MEDIA TIMEOUT_MS\n";
    exit 2;
}
