#P newobj 20 20 140 20 velto @group #1 @user #2;
