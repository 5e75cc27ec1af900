#P newobj 20 20 160 20 velto @group #1 @user #2 @role #3;
