#!/usr/bin/perl
# Prints a table as Perl XBase reads it, in the same form as dump.py:
# "count=N fields=NAME:T:LEN:DEC,..." and then one line per record, the
# deletion mark followed by the values joined by '|'.
use strict;
use warnings;
use XBase;

my $table = XBase->new(name => $ARGV[0], ignorememo => 1) or die XBase->errstr;
my @names = $table->field_names;
my @types = $table->field_types;
my @lengths = $table->field_lengths;
my @decimals = $table->field_decimals;
my @fields = map { "$names[$_]:$types[$_]:$lengths[$_]:" . ($decimals[$_] // 0) } 0 .. $#names;
print "count=", $table->last_record + 1, " fields=", join(",", @fields), "\n";
for my $i (0 .. $table->last_record) {
    my ($deleted, @values) = $table->get_record($i);
    my @shown;
    for my $f (0 .. $#names) {
        my $v = $values[$f];
        my $t = $types[$f];
        if (!defined $v || $v eq '') { push @shown, ''; next; }
        if ($t eq 'N' || $t eq 'F') {
            push @shown, ($decimals[$f] // 0) == 0 ? sprintf("%d", $v) : sprintf("%.*f", $decimals[$f], $v);
        } elsif ($t eq 'L') {
            push @shown, $v ? 'T' : 'F';
        } else {
            $v =~ s/ +$//;
            push @shown, $v;
        }
    }
    print(($deleted ? '*' : ' '), join('|', @shown), "\n");
}
