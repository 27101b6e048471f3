#!/usr/bin/perl
# Prints the tags of a .CDX as Perl XBase reads them, one line each:
# NAME|key expression|FOR expression|key length|options|descending
use strict;
use warnings;
use XBase::Index;

my $file = $ARGV[0];
my $bag = XBase::Index->new($file, type => 'C') or die XBase::Index->errstr;
for my $tag ($bag->tags) {
    my $index = XBase::Index->new($file, tag => $tag, type => 'C') or die XBase::Index->errstr;
    print join('|', $tag, $index->{key_string}, $index->{for_string} // '', $index->{key_length},
               $index->{index_options}, $index->{sort_order}), "\n";
}
