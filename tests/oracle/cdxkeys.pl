#!/usr/bin/perl
# Prints the keys of tags of a .CDX in index order as Perl XBase reads them:
# for each argument TAG:TYPE (TYPE C for text keys, N for numbers and
# dates) a line "== TAG", then one "key recno" line per key.
use strict;
use warnings;
use XBase::Index;

my $file = shift;
for my $argument (@ARGV) {
    my ($tag, $type) = split /:/, $argument;
    my $index = XBase::Index->new($file, tag => $tag, type => $type) or die XBase::Index->errstr;
    print "== $tag\n";
    $index->prepare_select;
    while (my @data = $index->fetch) {
        print "@data\n";
    }
    die $index->errstr if $index->errstr;
}
